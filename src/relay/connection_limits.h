#pragma once
// How many connections the relay holds, from one source and in all. A
// connection that has not logged in yet is pending: pending ones are few per
// source, and when every pending place is taken the oldest gives way, so a
// crowd of silent connections can neither take every descriptor nor keep an
// endpoint from logging in. Thread-safe.

#include <asio/ip/address.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace quarn::relay {

struct LimitSettings {
  std::size_t total = 4096;  // every connection, pending or logged in
  std::size_t pending = 128;
  std::size_t pending_per_source = 8;
  std::size_t logged_in_per_source = 64;
};

// The source a connection counts against: its IPv4 address, or the /64 of
// an IPv6 one (one site's devices share their /64).
std::string source_of(const asio::ip::address& address);

class ConnectionLimits {
 public:
  using Id = std::uint64_t;
  explicit ConnectionLimits(LimitSettings settings) : settings_(settings) {}

  struct Admission {
    bool admitted = false;
    std::optional<Id> evicted;  // a pending connection that gives way, already forgotten here
  };
  // A new connection, pending from here on; ids grow with time.
  Admission admit(Id id, const std::string& source);
  // The pending connection logged in; false (and it stays pending) when its
  // source holds its share of logged-in connections already.
  bool log_in(Id id);
  // The connection ended; an id already forgotten is ignored.
  void closed(Id id);

  std::size_t connections() const;
  std::size_t pending() const;

 private:
  struct Counts {
    std::size_t pending = 0, logged_in = 0;
  };
  struct Entry {
    std::string source;
    bool logged_in = false;
  };
  void forget(std::map<Id, Entry>::iterator entry);

  const LimitSettings settings_;
  mutable std::mutex mutex_;
  std::map<Id, Entry> entries_;
  std::set<Id> pending_;  // oldest first
  std::map<std::string, Counts> sources_;
};

}  // namespace quarn::relay
