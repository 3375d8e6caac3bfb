// Reads arbitrary bytes as the relay's message stream, fed in two pieces cut
// anywhere, as TCP may cut it: whole messages are taken and the rest waits,
// a length out of bounds ends the stream, and every message taken writes
// back to exactly its bytes. Each body is then read as its type says.

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "remote/relay_wire.h"

namespace {

namespace wire = quarn::remote::relay_wire;

void read_body(const wire::MessageView& message) {
  switch (message.type) {
    case wire::Type::login:
      if (auto login = wire::read_login(message.body); login && message.body.size() != 96) std::abort();
      break;
    case wire::Type::send:
    case wire::Type::deliver:
      if (auto addressed = wire::read_addressed(message.body)) {
        if (addressed->packet.empty() || addressed->packet.data() != message.body.data() + 32) std::abort();
      }
      break;
    case wire::Type::login_failed: {
      std::string text = wire::refusal_text(message.body);
      for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) std::abort();  // what is shown holds no control character
      break;
    }
    default: break;
  }
}

// The stream as split_messages takes it from a buffer that grows.
std::vector<wire::MessageView> take_all(std::span<const std::uint8_t> stream, std::size_t cut, bool& broken) {
  std::vector<wire::MessageView> views;
  auto first = wire::split_messages(stream.first(cut), views);
  if (!first) {
    broken = true;
    return views;
  }
  if (*first > cut) std::abort();
  auto rest = wire::split_messages(stream.subspan(*first), views);
  if (!rest) broken = true;
  return views;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> stream(data + 1, size - 1);
  const std::size_t cut = stream.empty() ? 0 : data[0] % (stream.size() + 1);
  bool broken = false;
  auto views = take_all(stream, cut, broken);
  // Taken whole, the same stream gives the same messages.
  std::vector<wire::MessageView> whole;
  auto taken = wire::split_messages(stream, whole);
  if (taken.ok() == broken || whole.size() != views.size()) std::abort();
  std::vector<std::uint8_t> again;
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (views[i].type != whole[i].type || views[i].body.size() != whole[i].body.size()) std::abort();
    wire::append(again, views[i].type, views[i].body);
    read_body(views[i]);
  }
  if (again.size() > stream.size() || !std::equal(again.begin(), again.end(), stream.begin())) std::abort();
  return 0;
}
