/*
 * Writes a request record as JSON, sends it under the record's own id and turns the reply into a
 * typed record, a bare acknowledgement or the failure met on the way.
 */
#pragma once
// The round trip that every JSON request of a client shares.

#include <string>

#include "client/daemon_client.h"
#include "client/reply_decode.h"
#include "json/json.h"

namespace quarn::client {

template <class Record>
Result<ReplyFrame> DaemonClient::json_request(protocol::FrameTag tag, const Record& record) {
  std::string body;
  body.reserve(128);
  json::write_to(body, record);
  // Only a view into body, which therefore has to stay alive and unchanged while request reads it.
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  return request(static_cast<std::uint32_t>(record.id), tag, bytes);
}

template <class Reply, class Record>
Result<Reply> DaemonClient::round_trip(protocol::FrameTag tag, const Record& record) {
  QUARN_TRY_ASSIGN(auto reply, json_request(tag, record));
  return decode_reply<Reply>(reply);
}

template <class Record>
Status DaemonClient::ack_round_trip(protocol::FrameTag tag, const Record& record) {
  QUARN_TRY_ASSIGN(auto reply, json_request(tag, record));
  return expect_ack(reply);
}

}  // namespace quarn::client
