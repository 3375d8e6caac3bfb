#include "shell/web_process_scores.h"

#include "platform/oom_score.h"

namespace quarn::shell {

WebProcessScores::WebProcessScores() : worker_("quarn-shell-oom", "the web processes' memory scores") {}

void WebProcessScores::after_load_start() {
  if (queued_->exchange(true)) return;
  // A full queue refuses it; the next load start asks again.
  const bool posted = worker_.post([queued = queued_] {
    queued->store(false);
    for (auto pid : platform::children_running(kWebProcessProgram)) {
      (void)platform::raise_oom_score(pid, platform::kOomFirstToEnd);
    }
  });
  if (!posted) queued_->store(false);
}

}  // namespace quarn::shell
