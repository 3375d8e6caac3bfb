#pragma once
// Errors of the frame layer and of the byte streams under it. The kind is
// what a caller acts on; the message is what a user or a log sees.

#include <string>

#include "base/result.h"

namespace quarn::protocol {

enum class IoErrorKind {
  invalid_data,    // a malformed frame was received
  invalid_input,   // the caller asked to send a frame that cannot be sent
  unexpected_eof,  // the stream ended inside a frame
  other,           // a transport failure, passed through as it came
};

struct IoError {
  IoErrorKind kind = IoErrorKind::other;
  std::string message;

  bool operator==(const IoError&) const = default;
};

template <class T>
using IoResult = Result<T, IoError>;
using IoStatus = Result<void, IoError>;

inline Unexpected<IoError> io_fail(IoErrorKind kind, std::string message) {
  return {IoError{kind, std::move(message)}};
}

}  // namespace quarn::protocol
