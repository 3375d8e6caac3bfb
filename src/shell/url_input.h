#pragma once
// The first steps of the URL standard's parser, which GLib's does not take:
// an address typed or pasted with blanks around it, or broken over lines,
// is the address without them.

#include <string>
#include <string_view>

namespace quarn::shell {

// `input` without its leading and trailing C0 controls and spaces
// (U+0000 to U+0020), then without any tab, line feed or carriage return.
std::string url_parser_input(std::string_view input);

}  // namespace quarn::shell
