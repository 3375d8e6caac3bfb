// The target that builds the shared precompiled header has this one empty file.
