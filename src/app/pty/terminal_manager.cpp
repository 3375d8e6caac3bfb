/*
 * Starts shells on consoles of their own and keeps them in a table by number. A spawn opens the
 * console, forks the shell, starts a detached reader thread for the output and only then records
 * the session. The mutex guards the table alone: spawning and stopping, which can take long,
 * happen outside it. Taking a session out moves its ownership to the caller.
 */
#include "app/pty/terminal_manager.h"

#include <utility>

#include "app/pty/local_launch.h"
#include "platform/process_lifetime.h"
#include "platform/thread.h"

namespace quarn::app {

void local_reader_loop(platform::PtyReader reader, client::ByteChannelPtr channel,
                       std::shared_ptr<client::OutputCredit> credit, std::shared_ptr<LocalChild> child,
                       std::uint64_t id, client::EventSinkPtr events);

namespace {

// The shell's death signal follows the thread that forked it, and a spawn
// runs on a short-lived worker, so the fork happens on the spawner thread.
int fork_on_spawner(const std::function<int()>& do_fork) { return platform::run_on_spawner(do_fork); }

}  // namespace

Result<LocalSpawned> TerminalManager::spawn_local_session(client::EventSinkPtr events,
                                                          const std::optional<std::string>& cwd, std::uint16_t cols,
                                                          std::uint16_t rows, client::ByteChannelPtr channel,
                                                          std::shared_ptr<client::OutputCredit> credit) {
  QUARN_TRY_ASSIGN(platform::PtyMaster master, platform::PtyMaster::open({rows, cols}));
  QUARN_TRY_ASSIGN(auto command, local_shell_command(cwd));
  QUARN_TRY_ASSIGN(platform::PtyChild child, master.spawn(command, fork_on_spawner));
  const std::uint32_t pid = static_cast<std::uint32_t>(child.pid());
  platform::register_process_group(child.pid());
  // From here on a failure releases the shell with the records that own it.
  auto forget_group = [&] { platform::unregister_process_group(static_cast<int>(pid)); };
  // Each failing return below calls forget_group first, or the process group would stay registered
  // for a shell that was never recorded.
  auto reader = master.clone_reader();
  if (!reader) {
    forget_group();
    return fail(std::move(reader).error());
  }
  auto writer = master.take_writer();
  // An error from take_writer is carried on in `input`, so the one check below covers both a
  // missing writer and a failed create.
  auto input = writer ? platform::PtyInput::create(std::move(*writer), "TerminalManager terminal")
                      : Result<platform::PtyInput>(fail(std::move(writer).error()));
  if (!input) {
    forget_group();
    return fail(std::move(input).error());
  }
  // Taken before the channel moves into the reader thread. The table holds it weakly, so a
  // recorded terminal does not keep the channel alive.
  std::weak_ptr<client::ByteChannel> notices = channel;

  auto shared_child = std::make_shared<LocalChild>(std::move(child));
  // A failure before this step uses up no number; a reader thread that fails to start leaves a
  // gap.
  const std::uint64_t id = next_id_.fetch_add(1);
  auto thread = platform::start_thread(
      "", "TerminalManager (detached)",
      [reader = std::make_shared<platform::PtyReader>(std::move(*reader)), channel = std::move(channel), credit,
       shared_child, id, events = std::move(events)]() mutable {
        local_reader_loop(std::move(*reader), std::move(channel), std::move(credit), std::move(shared_child), id,
                          events);
      });
  if (!thread) {
    // No reader means nobody would see the output or the end: the shell is
    // released at once and the spawn fails.
    forget_group();
    return fail("spawn pty reader: " + thread.error());
  }
  // The thread can be left on its own because it owns or shares what it was given and holds no
  // pointer to this manager.
  thread->detach();

  {
    std::lock_guard lock(mutex_);
    sessions_.emplace(id, LocalSession{pid, std::move(master), std::move(*input), std::move(notices),
                                       std::move(shared_child), std::move(credit)});
  }
  return LocalSpawned{id, pid};
}

std::vector<std::uint64_t> TerminalManager::list_local_ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> ids;
  ids.reserve(sessions_.size());
  for (const auto& [id, session] : sessions_) ids.push_back(id);
  return ids;
}

std::optional<std::uint32_t> TerminalManager::local_session_pid(const PtyRef& id) const {
  const auto* number = std::get_if<std::uint64_t>(&id);
  if (!number) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(*number);
  if (it == sessions_.end()) return std::nullopt;
  // This is the pid noted at the spawn; whether the shell still runs is not checked.
  return it->second.pid;
}

// `use` must not call a method of this class that locks, since the mutex is not recursive. The
// reference is good only during the call: afterwards another thread may take the session out.
Status TerminalManager::with_session(std::uint64_t id, const std::function<Status(LocalSession&)>& use) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return fail(kTerminalNotFound);
  return use(it->second);
}

std::optional<LocalSession> TerminalManager::take_session(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  // Moved out before the erase destroys the entry, so the caller can work on it without the lock.
  LocalSession session = std::move(it->second);
  sessions_.erase(it);
  return session;
}

void TerminalManager::stop_all_sessions() {
  std::vector<LocalSession> taken;
  {
    // The lock ends with this block, before the stop that may wait as long as kStopGrace; other
    // calls meanwhile find these terminals gone instead of blocking.
    std::lock_guard lock(mutex_);
    taken.reserve(sessions_.size());
    for (auto& [id, session] : sessions_) taken.push_back(std::move(session));
    sessions_.clear();
  }
  stop_local_sessions(std::move(taken));
}

}  // namespace quarn::app
