/*
 * The constructor binds both endpoints, has the app dial the node and sends one byte across before
 * echoes can be used. A failed step is reported through EXPECT and leaves served null, and echoes
 * then returns false without touching link.
 */
#pragma once
// Two overlay endpoints on a test's relay with a link between them, the
// node's end accepted, which echo text both ways on demand.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "remote/overlay_endpoint.h"
#include "support/loopback_endpoint.h"
#include "support/read_exactly.h"

namespace quarn::test {

struct EchoPair {
  remote::DeviceKey node_key = remote::DeviceKey::generate();
  std::shared_ptr<remote::Endpoint> node, app;
  std::shared_ptr<remote::Link> link, served;

  explicit EchoPair(int port) {
    using namespace std::chrono_literals;
    auto n = remote::Endpoint::bind(node_key, loopback_endpoint(port, false));
    auto a = remote::Endpoint::bind(remote::DeviceKey::generate(), loopback_endpoint(port, false));
    EXPECT_TRUE(n.ok() && a.ok()) << (n ? "" : n.error()) << (a ? "" : a.error());
    // EXPECT_TRUE records a failure but carries on, so this return keeps the failed results from
    // being dereferenced.
    if (!n || !a) return;
    node = *n;
    app = *a;
    auto dialled = app->dial(node_key.public_key(), 15s);
    EXPECT_TRUE(dialled.ok()) << dialled.error().text;
    if (!dialled) return;
    link = *dialled;
    EXPECT_TRUE(link->write_all(bytes_of("x")).ok());
    served = node->accept(10s);
    if (served) {
      // Takes the opening byte off the stream. Left unread, it would lead the first echo: for "hi"
      // the node would read "xh".
      EXPECT_EQ(read_exactly(*served, 1), "x");
    }
  }
  bool echoes(const std::string& text) {
    if (!served) return false;
    if (!link->write_all(bytes_of(text)) || read_exactly(*served, text.size()) != text) return false;
    return served->write_all(bytes_of(text)).ok() && read_exactly(*link, text.size()) == text;
  }

 private:
  static std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }
};

}  // namespace quarn::test
