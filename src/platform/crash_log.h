#pragma once
// The crash log: every fatal failure of the process (a fatal signal, a call of
// std::terminate, a thread body that threw) appends one block to a log file,
// then the previous behaviour runs (the signal's default action, the previous
// terminate handler, the end of that thread only).

#include <filesystem>
#include <string_view>

namespace quarn::platform {

enum class CrashLogStyle {
  daemon,       // "==== daemon panic (pid N) ===="
  application,  // "==== panic (pid N, thread NAME) ===="
};

// Installs the handlers once per process and points them at `log`, created
// 0600 when missing. A later call only changes the file and the style.
void install_crash_log(const std::filesystem::path& log, CrashLogStyle style);

// Appends one block for a failure that normal code caught, with a backtrace of
// the calling thread. Does nothing before install_crash_log.
void record_crash(std::string_view report);

}  // namespace quarn::platform
