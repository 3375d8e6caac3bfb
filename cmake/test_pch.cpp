// The target that builds the tests' shared precompiled header has this one empty file.
