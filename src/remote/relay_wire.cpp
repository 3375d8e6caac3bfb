#include "remote/relay_wire.h"

#include <cstring>

namespace quarn::remote::relay_wire {

void append(std::vector<std::uint8_t>& out, Type type, std::span<const std::uint8_t> head,
            std::span<const std::uint8_t> body) {
  std::uint32_t length = static_cast<std::uint32_t>(1 + head.size() + body.size());
  out.push_back(static_cast<std::uint8_t>(length >> 24));
  out.push_back(static_cast<std::uint8_t>(length >> 16));
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
  out.push_back(static_cast<std::uint8_t>(type));
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), body.begin(), body.end());
}

std::vector<std::uint8_t> login_statement(std::span<const std::uint8_t> exporter) {
  std::vector<std::uint8_t> statement(kLoginContext, kLoginContext + std::strlen(kLoginContext));
  statement.push_back(0);
  statement.insert(statement.end(), exporter.begin(), exporter.end());
  return statement;
}

}  // namespace quarn::remote::relay_wire
