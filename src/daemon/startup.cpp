#include "daemon/startup.h"

#include <cstdio>
#include <cstdlib>

#include "common/data_dir.h"
#include "common/uuid.h"
#include "daemon/daemon_main.h"
#include "daemon/run_server.h"
#include "platform/crash_log.h"
#include "platform/heap_arenas.h"
#include "platform/local_socket.h"
#include "platform/process_lifetime.h"
#include "platform/runtime_dir.h"
#include "platform/user_id.h"

namespace quarn::daemon {

Result<std::optional<DaemonStartup>> prepare_daemon() {
  DaemonStartup startup;
  QUARN_TRY_ASSIGN(auto data, data_dir());
  startup.data_dir = std::move(data);
  QUARN_TRY(create_data_dir(startup.data_dir));
  startup.sid = platform::user_sid_string();
  QUARN_TRY_ASSIGN(auto runtime, platform::runtime_dir());
  startup.runtime_dir = std::move(runtime);
  startup.socket_path = platform::daemon_socket_path(startup.runtime_dir, startup.sid);
  auto lock = platform::take_instance_lock(platform::instance_lock_path(startup.runtime_dir, startup.sid));
  if (lock.ok()) {
    if (!lock->has_value()) return std::optional<DaemonStartup>();  // another daemon serves
    startup.lock = std::move(*lock);
  } else {
    // A lock file that cannot be locked at all leaves the daemon without the
    // guard rather than without service, once no live daemon answers below.
    platform::record_crash("instance lock: " + lock.error());
  }
  // A lock file deleted or replaced under a live daemon gives a second lock
  // on a new file; the live socket is what tells.
  if (platform::local_socket_answers(startup.socket_path.string())) return std::optional<DaemonStartup>();
  startup.epoch = new_uuid_v7();
  return std::optional<DaemonStartup>(std::move(startup));
}

bool serve_pipe() {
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
  return served.ok();
}

int daemon_main() {
  platform::enter_kill_on_close_job(false);
  // Every session has a reader thread, and most of them only wait.
  platform::share_heaps_by_core();
  if (auto data = data_dir(); data.ok()) {
    (void)create_data_dir(*data);
    platform::install_crash_log(*data / "daemon.log", platform::CrashLogStyle::daemon);
  }
  return serve_pipe() ? 0 : 1;
}

}  // namespace quarn::daemon
