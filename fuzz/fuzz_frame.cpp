// Reads arbitrary bytes as a stream of frames, then each payload as the body
// its tag names. Any input must give frames or an error, never a crash; every
// frame read must encode back to exactly the bytes it came from.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/binary_bodies.h"
#include "protocol/error_reply.h"
#include "protocol/file_replies.h"
#include "protocol/file_requests.h"
#include "protocol/frame_codec.h"
#include "protocol/handshake.h"
#include "protocol/id_only.h"
#include "protocol/json_frame.h"
#include "protocol/listing.h"
#include "protocol/pairing.h"
#include "protocol/session_replies.h"
#include "protocol/session_requests.h"

namespace {

using namespace quarn::protocol;

// A payload that does not decode is an accepted outcome and ends the check quietly. One that
// decodes is written, read and written again, and the two written texts must match. Comparing
// texts means Record needs no equality operator, and the payload itself may space or order its
// JSON differently.
template <class Record>
void read_body(std::span<const std::uint8_t> payload) {
  auto record = decode_json<Record>(payload);
  if (!record) return;
  // What reads must write and read back unchanged.
  std::string text = quarn::json::write(*record);
  auto again = quarn::json::read<Record>(text);
  if (!again || quarn::json::write(*again) != text) std::abort();
}

// The tag comes from the input as well, so the body type chosen here need not fit the bytes at
// all.
void read_payload(const Frame& frame) {
  std::span<const std::uint8_t> p = frame.payload;
  switch (frame.tag) {
    case FrameTag::Hello: read_body<Hello>(p); break;
    case FrameTag::Spawn: read_body<Spawn>(p); break;
    case FrameTag::Attach: read_body<Attach>(p); break;
    case FrameTag::Resize: read_body<Resize>(p); break;
    case FrameTag::Detach: read_body<Detach>(p); break;
    case FrameTag::Kill: read_body<Kill>(p); break;
    case FrameTag::TakeWrite: read_body<TakeWrite>(p); break;
    case FrameTag::KillAll:
    case FrameTag::List:
    case FrameTag::Stats: read_body<OpOnly>(p); break;
    case FrameTag::ListDir: read_body<ListDir>(p); break;
    case FrameTag::PullFile: read_body<PullFile>(p); break;
    case FrameTag::WriteFile: read_body<WriteFile>(p); break;
    case FrameTag::HelloOk: read_body<HelloOk>(p); break;
    case FrameTag::Attached: read_body<Attached>(p); break;
    case FrameTag::Exited: read_body<Exited>(p); break;
    case FrameTag::Error: read_body<ErrorReply>(p); break;
    case FrameTag::ListReply: read_body<ListReply>(p); break;
    case FrameTag::WriterChanged: read_body<WriterChanged>(p); break;
    case FrameTag::PeersStatusReply: read_body<PeersStatusReply>(p); break;
    case FrameTag::ListDirReply: read_body<ListDirReply>(p); break;
    case FrameTag::StatPathReply: read_body<StatPathReply>(p); break;
    case FrameTag::PairChallenge: read_body<PairChallenge>(p); break;
    case FrameTag::PairResult: read_body<PairResult>(p); break;
    case FrameTag::PushFile:
      // Unlike the JSON bodies, this binary one is held against the payload itself: encoding the
      // parsed fields must give the same bytes.
      if (auto push = parse_push_file(p)) {
        Bytes again = encode_push_file(push->id, push->offset, push->path, push->data);
        // With both ends given, std::equal compares the lengths too, so a trailing byte dropped by
        // the parser would abort.
        if (!std::equal(again.begin(), again.end(), p.begin(), p.end())) std::abort();
      }
      break;
    case FrameTag::PullFileReply: (void)parse_pull_file_reply(p); break;
    case FrameTag::Input:
    case FrameTag::Scrollback:
    case FrameTag::PtyOutput: (void)parse_session_body(p); break;
    default: read_body<IdOnly>(p); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  while (!input.empty()) {
    auto decoded = decode_frame(input);
    // A frame that fails to decode ends the run; the bytes after it are not searched for another
    // one.
    if (!decoded) break;
    auto encoded = encode_frame(decoded->frame.tag, decoded->frame.payload);
    // The sizes go first because this form of std::equal takes its length from the encoded frame
    // alone: once they agree, it reads just the consumed bytes of the input.
    if (!encoded || encoded->size() != decoded->consumed ||
        !std::equal(encoded->begin(), encoded->end(), input.begin()))
      std::abort();
    read_payload(decoded->frame);
    input = input.subspan(decoded->consumed);
  }
  // libFuzzer expects 0 from a run whose input may join the corpus.
  return 0;
}
