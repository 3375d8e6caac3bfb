#pragma once
// Which new connections the endpoint makes state for. Every packet that
// looks like a peer's first costs a TLS session and a QUIC connection until
// its handshake ends, and anyone logged in at the relay can send such
// packets to our id as fast as the relay forwards them. So each source (a
// relay sender's key, or a UDP sender's address) may start only a few
// connections a second and have only a few in handshake at once, and all
// sources together only a bounded number; what is over the bounds is
// dropped, as a network drops, and the peer's retransmission tries again.
// The I/O thread's own.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace quarn::remote {

class HandshakeAdmission {
 public:
  using Clock = std::chrono::steady_clock;
  struct Settings {
    double per_second = 8;       // new connections a source may start, on average
    double burst = 16;           // and at once, after a quiet time
    std::size_t pending_per_source = 8;
    std::size_t pending_total = 128;
    std::size_t sources = 4096;  // sources remembered; beyond, new ones wait for a sweep
  };

  explicit HandshakeAdmission(Settings settings) : settings_(settings) {}
  HandshakeAdmission() : HandshakeAdmission(Settings{}) {}

  // A new connection from `source`: true when it may be made, which counts
  // it as in handshake until `settled`.
  bool admit(const std::string& source, Clock::time_point now);
  // A connection admitted from `source` finished its handshake or ended.
  void settled(const std::string& source);
  // Forgets sources with nothing in handshake whose allowance is whole again.
  void sweep(Clock::time_point now);

  std::size_t pending() const { return pending_; }
  std::size_t sources() const { return sources_.size(); }

 private:
  struct Source {
    double allowance = 0;
    Clock::time_point refilled{};
    std::size_t pending = 0;
  };
  void refill(Source& source, Clock::time_point now) const;

  Settings settings_;
  std::map<std::string, Source> sources_;
  std::size_t pending_ = 0;
};

}  // namespace quarn::remote
