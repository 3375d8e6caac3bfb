#pragma once
// A LocalNode seen as the application sees "local": a registry, a node
// context that starts the real binary, and recorders for the page's events
// and the lines meant for standard error.

#include "client/node_context.h"
#include "local_node.h"

namespace quarn::test {

class LocalAppNode : public LocalNode {
 protected:
  void SetUp() override {
    LocalNode::SetUp();
    context.events = sink;
    context.app_pid = 4242;
    context.state = state;
    context.local = client::LocalConnectOptions{bin_, {}};
    // A thread of the client may outlive the test; the recorder lives as
    // long as it.
    context.diagnostics = [lines = lines](std::string_view line) { lines->add(std::string(line)); };
  }

  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<client::DaemonState> state = std::make_shared<client::DaemonState>();
  std::shared_ptr<Recorder<std::string>> lines = std::make_shared<Recorder<std::string>>();
  client::NodeContext context;
};

}  // namespace quarn::test
