#include "daemon/startup.h"

#include <cstdio>
#include <cstdlib>

#include "common/data_dir.h"
#include "common/uuid.h"
#include "daemon/daemon_main.h"
#include "daemon/run_server.h"
#include "platform/crash_log.h"
#include "platform/process_lifetime.h"
#include "platform/runtime_dir.h"
#include "platform/user_id.h"

namespace quarn::daemon {

Result<std::optional<DaemonStartup>> prepare_daemon() {
  DaemonStartup startup;
  auto data = data_dir();
  if (!data.ok()) return fail(std::move(data).error());
  startup.data_dir = std::move(*data);
  QUARN_TRY(create_data_dir(startup.data_dir));
  startup.sid = platform::user_sid_string();
  auto runtime = platform::runtime_dir();
  if (!runtime.ok()) return fail(std::move(runtime).error());
  startup.runtime_dir = std::move(*runtime);
  startup.socket_path = platform::daemon_socket_path(startup.runtime_dir, startup.sid);
  auto lock = platform::take_instance_lock(platform::instance_lock_path(startup.runtime_dir, startup.sid));
  if (lock.ok()) {
    if (!lock->has_value()) return std::optional<DaemonStartup>();  // another daemon serves
    startup.lock = std::move(*lock);
  }
  // A lock file that cannot be locked at all leaves the daemon without the
  // guard rather than without service.
  startup.epoch = new_uuid_v7();
  return std::optional<DaemonStartup>(std::move(startup));
}

void serve_pipe() {
  auto prepared = prepare_daemon();
  Status served;
  if (!prepared.ok()) {
    served = fail(std::move(prepared).error());
  } else if (prepared->has_value()) {
    DaemonStartup& startup = **prepared;
    if (std::getenv(kTestReportEpochVariable)) {
      std::fprintf(stderr, "quarnd: epoch %s\n", startup.epoch.c_str());
      std::fflush(stderr);
    }
    served = run_server(startup);
  }
  if (!served.ok()) {
    std::fprintf(stderr, "quarnd: %s\n", served.error().c_str());
    std::fflush(stderr);
  }
}

void daemon_main() {
  platform::enter_kill_on_close_job(false);
  if (auto data = data_dir(); data.ok()) {
    (void)create_data_dir(*data);
    platform::install_crash_log(*data / "daemon.log", platform::CrashLogStyle::daemon);
  }
  serve_pipe();
}

}  // namespace quarn::daemon
