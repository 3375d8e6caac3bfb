#pragma once
// The per-user data folder and the session folders kept in it.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace quarn {

// `.quarn` inside USERPROFILE, or inside HOME when USERPROFILE is not set;
// fails with "USERPROFILE is not set" when neither is. Creates nothing.
Result<std::filesystem::path> data_dir();

// Creates the data folder (0700) and its missing ancestors; the error is the
// operating system's text alone.
Status create_data_dir(const std::filesystem::path& folder);

Result<std::filesystem::path> sessions_dir();

// A non-empty id made only of ASCII letters, digits and '-'.
bool is_valid_session_id(std::string_view id);

// The folder of one session; "invalid quarn id" for an id that is not valid,
// whatever the environment holds.
Result<std::filesystem::path> session_dir(std::string_view id);

// Removes the session's folder with its contents; every failure is dropped.
void remove_session_dir(std::string_view id);

}  // namespace quarn
