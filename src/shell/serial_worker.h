#pragma once
// One named thread that runs jobs one after another in the order they were
// posted, for work of the shell that may wait (the file system) and must not
// run on the main thread. Its queue holds at most kBound jobs: a job posted
// to a full queue is refused. Destroying the worker drops the jobs still
// queued; the thread ends after the job it is running, without being
// waited for, so a job stuck in a hung file system cannot hold up the exit.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace quarn::shell {

class SerialWorker {
 public:
  static constexpr std::size_t kBound = 1024;

  SerialWorker(std::string name, std::string owner);
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // False when the queue is full or the thread could not be started.
  bool post(std::function<void()> job);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quarn::shell
