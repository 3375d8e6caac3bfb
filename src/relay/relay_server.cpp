#include "relay/relay_server.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/thread.h"
#include "relay/relay_certificate.h"
#include "remote/device_key.h"
#include "remote/tls_channel.h"

namespace quarn::relay {
namespace {

using remote::EndpointId;
using remote::TlsChannel;
namespace wire = remote::relay_wire;
using Clock = std::chrono::steady_clock;

// Bytes waiting for one endpoint. Bounded in bytes: a receiver that cannot
// keep up loses packets instead of growing the relay's memory.
class Outbox {
 public:
  static constexpr std::size_t kLimit = 4 * 1024 * 1024;
  // Messages end to end; all of them are lost when they do not fit.
  bool push(std::vector<std::uint8_t> message_bytes) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || bytes_ + message_bytes.size() > kLimit) return false;
      bytes_ += message_bytes.size();
      items_.push_back(std::move(message_bytes));
    }
    ready_.notify_one();
    return true;
  }
  // Everything queued, in order; empty once closed.
  std::deque<std::vector<std::uint8_t>> pop_all() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !items_.empty(); });
    std::deque<std::vector<std::uint8_t>> out;
    if (closed_) return out;
    out.swap(items_);
    bytes_ = 0;
    return out;
  }
  // A buffer to fill with the next batch: one the writer is done with, when
  // there is one, as a fresh one costs the system its pages every time.
  std::vector<std::uint8_t> take_spare() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    auto buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
  }
  void give_back(std::vector<std::uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    keep(std::move(buffer));
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      items_.clear();
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  void keep(std::vector<std::uint8_t> buffer) {
    if (spare_.size() >= 4) return;
    buffer.clear();
    spare_.push_back(std::move(buffer));
  }

  std::deque<std::vector<std::uint8_t>> items_;
  std::vector<std::vector<std::uint8_t>> spare_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
};

struct Client {
  std::unique_ptr<TlsChannel> channel;
  EndpointId key{};
  std::array<std::uint8_t, wire::kTokenSize> token{};
  Outbox outbox;
  std::atomic<Clock::rep> last_heard{Clock::now().time_since_epoch().count()};
  void heard() { last_heard = Clock::now().time_since_epoch().count(); }
};

class Relay {
 public:
  explicit Relay(const RelayOptions& options) : options_(options) {}

  Status serve(void (*ready)(std::uint16_t)) {
    gnutls_certificate_allocate_credentials(&credentials_);
    QUARN_TRY(load_relay_certificate(credentials_, options_.cert_path, options_.key_path));
    asio::error_code ec;
    auto address = asio::ip::make_address(options_.host, ec);
    if (ec) return fail("bad listen address " + options_.host + ": " + ec.message());
    asio::ip::tcp::acceptor acceptor(io_);
    asio::ip::tcp::endpoint where(address, options_.port);
    acceptor.open(where.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(where, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen on " + options_.host + ": " + ec.message());
    std::uint16_t port = acceptor.local_endpoint().port();
    udp_.open(address.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
    if (!ec) udp_.bind({address, port}, ec);
    if (ec) return fail("bind udp port " + std::to_string(port) + ": " + ec.message());

    QUARN_TRY(detach("quarn-relay-udp", [this] { serve_udp(); }));
    QUARN_TRY(detach("quarn-relay-idle", [this] { sweep_idle(); }));
    ready(port);
    for (;;) {
      asio::ip::tcp::socket socket(io_);
      acceptor.accept(socket, ec);
      if (ec) continue;
      socket.set_option(asio::ip::tcp::no_delay(true), ec);
      auto accepted = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
      // A thread that cannot start drops only this endpoint.
      (void)detach("quarn-relay-in", [this, accepted] { serve_client(std::move(*accepted)); });
    }
  }

 private:
  Status detach(const char* name, std::function<void()> body) {
    auto thread = platform::start_thread(name, "relay", std::move(body));
    if (!thread) return fail(thread.error());
    thread->detach();
    return {};
  }

  void serve_client(asio::ip::tcp::socket socket) {
    gnutls_session_t session = nullptr;
    gnutls_init(&session, GNUTLS_SERVER);
    gnutls_priority_set_direct(session, remote::kTlsPriorities, nullptr);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_);
    // An endpoint that connects and never finishes its handshake is not kept.
    gnutls_handshake_set_timeout(session, 10'000);
    auto channel = TlsChannel::handshake(session, std::move(socket));
    if (!channel) return;
    auto client = std::make_shared<Client>();
    client->channel = std::move(*channel);
    if (!login(*client)) return;
    register_client(client);
    auto writer = platform::start_thread("quarn-relay-out", "relay", [client] {
      for (;;) {
        auto items = client->outbox.pop_all();
        if (items.empty()) break;
        bool written = true;
        for (auto& bytes : items) {
          written = written && client->channel->write(bytes).ok();
          client->outbox.give_back(std::move(bytes));
        }
        if (!written) break;
      }
      client->channel->shut_down();
    });
    if (writer) {
      writer->detach();
      read_packets(*client);
    }
    unregister_client(client);
    client->outbox.close();
    client->channel->shut_down();
  }

  bool login(Client& client) {
    auto exporter = client.channel->login_exporter();
    auto message = client.channel->read_message();
    if (!exporter || !message) return false;
    auto refuse = [&](const std::string& why) {
      std::vector<std::uint8_t> out;
      wire::append(out, wire::Type::login_failed, {},
                   {reinterpret_cast<const std::uint8_t*>(why.data()), why.size()});
      (void)client.channel->write(out);
      return false;
    };
    if (message->type != wire::Type::login || message->body.size() != 32 + 64)
      return refuse("expected a login");
    std::copy_n(message->body.begin(), 32, client.key.begin());
    remote::Signature signature;
    std::copy_n(message->body.begin() + 32, 64, signature.begin());
    if (!remote::verify_signature(client.key, wire::login_statement(*exporter), signature))
      return refuse("login signature does not verify");
    gnutls_rnd(GNUTLS_RND_NONCE, client.token.data(), client.token.size());
    std::vector<std::uint8_t> out;
    wire::append(out, wire::Type::login_ok, client.token);
    return client.channel->write(out).ok();
  }

  void register_client(const std::shared_ptr<Client>& client) {
    std::shared_ptr<Client> replaced;
    {
      std::lock_guard lock(mutex_);
      auto& slot = clients_[client->key];
      replaced = std::move(slot);
      slot = client;
    }
    // The newer login of a key wins; the older link ends.
    if (replaced) replaced->channel->shut_down();
  }

  void unregister_client(const std::shared_ptr<Client>& client) {
    std::lock_guard lock(mutex_);
    auto found = clients_.find(client->key);
    if (found != clients_.end() && found->second == client) clients_.erase(found);
  }

  std::shared_ptr<Client> find(const EndpointId& key) {
    std::lock_guard lock(mutex_);
    auto found = clients_.find(key);
    return found == clients_.end() ? nullptr : found->second;
  }

  // Packets come in batches, as TLS has them; each batch goes on to each
  // receiver in one piece, so a receiver's writer wakes once per batch.
  void read_packets(Client& client) {
    std::vector<std::uint8_t> out;
    std::shared_ptr<Client> target;
    EndpointId target_key{};
    auto hand_over = [&] {
      if (target && !out.empty()) (void)target->outbox.push(std::move(out));
      out = {};
    };
    for (;;) {
      auto batch = client.channel->read_batch();
      if (!batch) return;
      client.heard();
      // A receiver that logged in anew since the last batch is found anew.
      target.reset();
      for (const auto& message : *batch) {
        if (message.type == wire::Type::ping) continue;
        if (message.type != wire::Type::send || message.body.size() <= 32) {
          hand_over();
          return;
        }
        EndpointId to;
        std::copy_n(message.body.begin(), 32, to.begin());
        if (!target || to != target_key) {
          hand_over();
          target = find(to);
          target_key = to;
        }
        // Unknown receivers lose the packet, as on a network.
        if (!target) continue;
        if (out.capacity() == 0) out = target->outbox.take_spare();
        wire::append(out, wire::Type::deliver, client.key, message.body.subspan(32));
      }
      hand_over();
    }
  }

  void serve_udp() {
    std::array<std::uint8_t, 256> buffer;
    for (;;) {
      asio::ip::udp::endpoint from;
      asio::error_code ec;
      std::size_t got = udp_.receive_from(asio::buffer(buffer), from, 0, ec);
      constexpr std::size_t magic = sizeof wire::kObserveMagic;
      if (ec || got != magic + wire::kTokenSize ||
          std::memcmp(buffer.data(), wire::kObserveMagic, magic) != 0)
        continue;
      std::shared_ptr<Client> owner;
      {
        std::lock_guard lock(mutex_);
        for (auto& [key, client] : clients_)
          if (std::equal(client->token.begin(), client->token.end(), buffer.begin() + magic))
            owner = client;
      }
      if (!owner) continue;
      std::string text = (from.address().is_v6() ? "[" + from.address().to_string() + "]"
                                                 : from.address().to_string()) +
                         ":" + std::to_string(from.port());
      std::vector<std::uint8_t> out;
      wire::append(out, wire::Type::observed, {},
                   {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
      (void)owner->outbox.push(std::move(out));
    }
  }

  void sweep_idle() {
    for (;;) {
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(options_.idle_limit / 4,
                                                                      std::chrono::seconds(1)));
      auto limit = std::chrono::duration_cast<Clock::duration>(options_.idle_limit).count();
      auto now = Clock::now().time_since_epoch().count();
      std::lock_guard lock(mutex_);
      for (auto& [key, client] : clients_)
        if (now - client->last_heard.load() > limit) client->channel->shut_down();
    }
  }

  RelayOptions options_;
  asio::io_context io_;
  asio::ip::udp::socket udp_{io_};
  gnutls_certificate_credentials_t credentials_ = nullptr;
  std::mutex mutex_;
  std::map<EndpointId, std::shared_ptr<Client>> clients_;
};

}  // namespace

Status run_relay(const RelayOptions& options, void (*ready)(std::uint16_t)) {
  // The relay lives for the whole process; its threads hold it.
  auto* relay = new Relay(options);
  return relay->serve(ready);
}

}  // namespace quarn::relay
