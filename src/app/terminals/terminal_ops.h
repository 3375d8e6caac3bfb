#pragma once
// The terminal commands after their arguments have been decoded. A command
// that names a node goes to that node's registered daemon client when there
// is one (none is connected here), else to the in-process terminal of that
// number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pty/pty_ref.h"
#include "app/terminals/terminal_services.h"
#include "base/result.h"

namespace quarn::app::terminals {

inline constexpr const char* kExpectedUuid = "expected a uuid on the remote path";
inline constexpr const char* kImagePasteNeedsNode = "image paste requires a connected node";

using NodeId = std::optional<std::string>;

// Never waits for the program to read. On the daemon path one write is one
// Input frame, so a write larger than a frame carries is refused whole
// ("input too large: {n} bytes at most"); the daemon tells the page when its
// session's input queue refuses the end of one. In process, the end that
// finds no room in the terminal's queue is refused (input_refused_text).
Status pty_write(TerminalServices& s, const PtyRef& id, std::string_view data, const NodeId& node);
std::string input_refused_text(std::size_t bytes);
Status pty_resize(TerminalServices& s, const PtyRef& id, std::uint16_t cols, std::uint16_t rows, const NodeId& node);
// In process: ends every descendant of the shell, never the shell.
Status pty_interrupt(TerminalServices& s, const PtyRef& id, const NodeId& node);
Status pty_kill(TerminalServices& s, const PtyRef& id, const NodeId& node);
Status pty_take_write(TerminalServices& s, const PtyRef& id, const NodeId& node);
Status pty_release_write(TerminalServices& s, const PtyRef& id, const NodeId& node);
// The path of the staged file on the node's own machine.
Result<std::string> stage_image(TerminalServices& s, std::string data_base64, std::string ext, const NodeId& node);

// Every node's alive sessions, then the in-process terminals; a node whose
// list fails adds nothing.
std::vector<PtyRef> pty_list(TerminalServices& s);
void pty_kill_all(TerminalServices& s);
void pty_detach(TerminalServices& s, const std::vector<std::string>& ids);

// Compact JSON of the answer of pty_list.
std::string pty_list_json(const std::vector<PtyRef>& ids);

}  // namespace quarn::app::terminals
