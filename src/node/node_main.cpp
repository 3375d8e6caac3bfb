#include "node/node_main.h"

#include <cstdio>
#include <thread>

#include "common/data_dir.h"
#include "common/hex_text.h"
#include "common/text.h"
#include "common/uuid.h"
#include "daemon/run_server.h"
#include "node/link_service.h"
#include "node/node_command.h"
#include "node/pairing_slots.h"
#include "pairing/pairing_token.h"
#include "platform/crash_log.h"
#include "platform/process_lifetime.h"
#include "platform/thread.h"
#include "remote/connect/remote_connect.h"
#include "remote/device_key.h"
#include "remote/relay_wire.h"

namespace quarn::node {
namespace {

using namespace std::chrono_literals;

int report(const std::string& text) {
  std::fprintf(stderr, "quarnd: %s\n", text.c_str());
  std::fflush(stderr);
  return 1;
}

// The node's own folder: its key (apart from this machine's device key),
// its allowlist and its outstanding offers.
Result<std::filesystem::path> node_folder(const NodeCommand& command) {
  std::filesystem::path folder;
  if (command.data) {
    folder = *command.data;
  } else {
    auto data = data_dir();
    if (!data.ok()) return fail(std::move(data).error());
    folder = *data / "node";
  }
  auto made = create_data_dir(folder);
  if (!made.ok()) return fail("create " + folder.string() + ": " + made.error());
  return folder;
}

Result<remote::RelayAddress> relay_of(const NodeCommand& command) {
  return remote::parse_relay_url(command.relay ? *command.relay : remote::relay_url());
}

// Waits between attempts to bind while the relay is down or refuses the
// node, doubling up to the cap.
constexpr auto kFirstBindRetry = 1s;
constexpr auto kMaxBindRetry = 15s;
// A failure that stays the same is said again after this long.
constexpr auto kSayAgainAfter = 60s;

// The node starts whether or not its relay serves yet: it tries until it
// can log in, and says on standard error why it cannot.
std::shared_ptr<remote::Endpoint> wait_for_relay(const remote::RelayAddress& relay, const remote::DeviceKey& key,
                                                 bool insecure) {
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstBindRetry);
  std::string said;
  auto said_at = std::chrono::steady_clock::now();
  for (;;) {
    auto endpoint = remote::overlay_endpoint(relay, key, insecure);
    if (endpoint) return *endpoint;
    // The text may hold what the relay said: printed short, on one line.
    std::string why = printable_text(endpoint.error(), remote::relay_wire::kMaxRefusalText * 2);
    auto now = std::chrono::steady_clock::now();
    if (why != said || now - said_at >= kSayAgainAfter) {
      report("cannot serve through " + relay.serialised + " yet (" + why + "); trying again, every " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kMaxBindRetry).count()) +
             " seconds at most");
      said = why;
      said_at = now;
    }
    std::this_thread::sleep_for(wait);
    wait = std::min<std::chrono::milliseconds>(wait * 2, kMaxBindRetry);
  }
}

int pair(const NodeCommand& command, const std::filesystem::path& folder) {
  auto relay = relay_of(command);
  if (!relay.ok()) return report(relay.error());
  auto key = remote::load_or_create_key(folder / remote::kKeyFileName);
  if (!key.ok()) return report(key.error());
  PairingOffers offers(folder / kOffersFolderName);
  auto secret = offers.issue(command.ttl);
  if (!secret.ok()) return report(secret.error());
  pairing::PairingToken token{relay->serialised, remote::endpoint_id_text(key->public_key()),
                              command.insecure_relay, hex_encode(*secret)};
  pairing::wipe(*secret);
  std::string text = pairing::encode_pairing_token(token);
  pairing::wipe(token.otp);
  // The token goes to standard output alone, for the operator to hand over;
  // it is printed nowhere else.
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  pairing::wipe(text);
  std::fprintf(stderr, "quarnd: pairing token for node %s: valid once, for %lld seconds\n",
               remote::endpoint_id_text(key->public_key()).c_str(), static_cast<long long>(command.ttl.count()));
  return 0;
}

int peers(const NodeCommand& command, const std::filesystem::path& folder) {
  Allowlist allowlist(folder / kAllowlistFileName);
  if (command.action == NodeAction::peersList) {
    for (const auto& device : allowlist.devices()) std::printf("%s\n", remote::endpoint_id_text(device).c_str());
    return 0;
  }
  auto device = remote::parse_endpoint_id(command.device);
  if (!device.ok()) return report("bad device id " + command.device + ": " + device.error());
  auto removed = allowlist.remove(*device);
  if (!removed.ok()) return report(removed.error());
  if (!*removed) return report("no paired device " + remote::endpoint_id_text(*device));
  std::printf("removed %s\n", remote::endpoint_id_text(*device).c_str());
  return 0;
}

int run(const NodeCommand& command, const std::filesystem::path& folder) {
  auto relay = relay_of(command);
  if (!relay.ok()) return report(relay.error());
  auto key = remote::load_or_create_key(folder / remote::kKeyFileName);
  if (!key.ok()) return report(key.error());
  auto endpoint = wait_for_relay(*relay, *key, command.insecure_relay);
  // A node stopped in order closes its connections before it goes, so its
  // devices see it offline at once rather than at their idle limit.
  platform::set_orderly_end_step([endpoint] { endpoint->stop(); });

  PairingOffers offers(folder / kOffersFolderName);
  Allowlist allowlist(folder / kAllowlistFileName);
  PeerTable peer_table(relay->serialised);
  PairingSlots pairing_slots;
  auto server = daemon::make_server_state(new_uuid_v7());
  server->peers_status = [&peer_table] { return peer_table.status(); };
  NodeServices services{server, offers, allowlist, peer_table, key->public_key()};
  endpoint->set_admission([&services](const remote::EndpointId& device) { return admits(services, device); });

  std::fprintf(stderr, "quarnd: node %s serving through %s\n", remote::endpoint_id_text(key->public_key()).c_str(),
               relay->serialised.c_str());
  std::fflush(stderr);
  bool online = true;
  while (!server->shutdown->is_set()) {
    auto link = endpoint->accept(1000ms);
    // The endpoint logs in again by itself; the operator is told.
    if (endpoint->relay_online() != online) {
      online = !online;
      report(online ? "serving through " + relay->serialised + " again"
                    : "lost the relay " + relay->serialised + "; logging in again");
    }
    // A device removed from the allowlist loses its live connections too.
    peer_table.cut_if([&allowlist](const remote::EndpointId& device) { return !allowlist.contains(device); });
    if (!link) continue;
    // A device that is not paired may only pair, and only a few at once.
    const bool paired = allowlist.contains(link->peer());
    auto slot = paired ? std::optional<PairingSlots::Slot>() : pairing_slots.take(link->peer());
    if (!paired && !slot) {
      link->close();
      continue;
    }
    // The slot is held until the link's thread ends.
    auto held = std::make_shared<std::optional<PairingSlots::Slot>>(std::move(slot));
    auto started = platform::start_thread("quarn-node-link", "node",
                                          [link, &services, held] { serve_link(link, services); });
    if (started.ok()) started->detach();
    else link->close();
  }
  server->exit_process(0);
  return 0;
}

}  // namespace

int node_main(const std::vector<std::string>& args) {
  auto command = parse_node_command(args);
  if (!command.ok()) {
    report(command.error());
    std::fputs(kNodeUsage, stderr);
    return 2;
  }
  if (command->action == NodeAction::help) {
    std::fputs(kNodeUsage, stdout);
    return 0;
  }
  auto folder = node_folder(*command);
  if (!folder.ok()) return report(folder.error());
  switch (command->action) {
    case NodeAction::pair: return pair(*command, *folder);
    case NodeAction::peersList:
    case NodeAction::peersRemove: return peers(*command, *folder);
    case NodeAction::showId: {
      auto key = remote::load_or_create_key(*folder / remote::kKeyFileName);
      if (!key.ok()) return report(key.error());
      std::printf("%s\n", remote::endpoint_id_text(key->public_key()).c_str());
      return 0;
    }
    default: break;
  }
  platform::enter_kill_on_close_job(false);
  platform::install_crash_log(*folder / "node.log", platform::CrashLogStyle::daemon);
  return run(*command, *folder);
}

}  // namespace quarn::node
