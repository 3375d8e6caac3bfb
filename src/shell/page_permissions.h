#pragma once
// Which shell operations ("plugin:<area>|<operation>") the page may call, and
// the scopes of the file-system and opener plugins.

#include <span>
#include <string_view>

#include "base/result.h"

namespace quarn::shell {

// The only window the permissions apply to.
inline constexpr std::string_view kMainWindowLabel = "main";

// Allowed only for an operation in the list, called from the window "main"
// by the application's own page; otherwise
// "Command <operation> not allowed by ACL".
Status check_permission(std::string_view operation, std::string_view window_label, bool local_content);

// The whole list, sorted.
std::span<const std::string_view> permitted_operations();

// The file-system scope: the root and everything below it, dot-names too.
// Refuses relative paths with "forbidden path: <path>".
Status check_fs_scope(std::string_view path);

// The opener opens http, https and mailto addresses only; others fail with
// "Not allowed to open url <url>".
Status check_opener_scope(std::string_view url);

// The address as the opener hands it on. A mailto address keeps only the
// fields that make a message (to, cc, bcc, subject, body, in-reply-to): a
// mail program would attach a local file named by "attach=" and the like.
// Other addresses are unchanged.
std::string opener_address(std::string_view url);

}  // namespace quarn::shell
