/*
 * Calls the page's permission checks with literal inputs and compares the results, including the
 * exact refusal text, which repeats the refused input unchanged. An operation is judged by its
 * name, the window label and whether the page is local, while file paths and opened addresses have
 * scope checks of their own. The address rewriter returns text instead of a status, so its cases
 * compare output.
 */
#include <gtest/gtest.h>

#include "shell/page_permissions.h"

#include <utility>
#include <vector>

namespace quarn::shell {
namespace {

TEST(PagePermissions, AllowsListedOperationsOfTheMainWindowsOwnPage) {
  for (std::string_view op : {"plugin:window|destroy", "plugin:window|show", "plugin:window|set_focus",
                              "plugin:event|listen", "plugin:fs|watch", "plugin:resources|close",
                              "plugin:window-state|filename", "plugin:dialog|message", "plugin:opener|open_url"}) {
    EXPECT_TRUE(check_permission(op, "main", true).ok()) << op;
    // Each pair spoils one condition of the call just accepted, the label or the local flag.
    // "Main" and "main " show that the label must match whole and in case, without trimming.
    for (auto [label, local] : {std::pair{"other", true}, {"main", false}, {"Main", true}, {"main ", true}}) {
      Status st = check_permission(op, label, local);
      ASSERT_FALSE(st.ok()) << op << " " << label;
      EXPECT_EQ(st.error(), "Command " + std::string(op) + " not allowed by ACL");
    }
  }
}

TEST(PagePermissions, RefusesOperationsOutsideTheList) {
  for (std::string_view op : {"plugin:window|close", "plugin:window|unminimize", "plugin:fs|exists",
                              "plugin:shell|execute", "plugin:fs|", "plugin:window|show ", "plugin:WINDOW|show",
                              "plugin:"}) {
    Status st = check_permission(op, "main", true);
    ASSERT_FALSE(st.ok()) << op;
    EXPECT_EQ(st.error(), "Command " + std::string(op) + " not allowed by ACL");
  }
}

TEST(PagePermissions, FileSystemScopeIsTheWholeRoot) {
  // Only absolute paths pass; hidden names and a ".." component do not matter, and "~" below is
  // not expanded.
  for (std::string_view p : {"/", "/home/u/.config/x", "/.hidden/.deeper", "/a/../b"}) {
    EXPECT_TRUE(check_fs_scope(p).ok()) << p;
  }
  for (std::string_view p : {"", "relative/path", "./x", "~/x"}) {
    Status st = check_fs_scope(p);
    ASSERT_FALSE(st.ok()) << p;
    EXPECT_EQ(st.error(), "forbidden path: " + std::string(p));
  }
}

TEST(PagePermissions, OpenerOpensWebAndMailAddressesOnly) {
  for (std::string_view u : {"https://example.org/", "http://x", "HTTPS://EXAMPLE.ORG", "mailto:a@b.c"}) {
    EXPECT_TRUE(check_opener_scope(u).ok()) << u;
  }
  for (std::string_view u : {"file:///etc/passwd", "tel:+1", "javascript:alert(1)", "quarn://app/", "https:",
                             "httpx://a", "", " https://a"}) {
    Status st = check_opener_scope(u);
    ASSERT_FALSE(st.ok()) << u;
    EXPECT_EQ(st.error(), "Not allowed to open url " + std::string(u));
  }
}

TEST(PagePermissions, AMailAddressKeepsOnlyTheFieldsOfAMessage) {
  // Field names are matched after percent decoding and without regard to case: %61ttach counts as
  // attach and goes, while CC stays as spelled. Empty fields go too, so ?&&subject=s& becomes
  // ?subject=s, and the question mark goes when no field is left.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"mailto:a@b.c?subject=Hi&attach=/etc/passwd&body=x%20y", "mailto:a@b.c?subject=Hi&body=x%20y"},
      {"MAILTO:a@b.c?Attachment=%2Fhome%2Fu%2F.ssh%2Fid_ed25519", "MAILTO:a@b.c"},
      {"mailto:a@b.c?%61ttach=/x&CC=d@e.f&bcc=g@h.i&to=j@k.l&In-Reply-To=%3Cm%3E",
       "mailto:a@b.c?CC=d@e.f&bcc=g@h.i&to=j@k.l&In-Reply-To=%3Cm%3E"},
      {"mailto:a@b.c?attach", "mailto:a@b.c"},
      {"mailto:a@b.c?&&subject=s&", "mailto:a@b.c?subject=s"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"https://example.org/?attach=/etc/passwd", "https://example.org/?attach=/etc/passwd"},
  };
  for (const auto& [url, opened] : cases) EXPECT_EQ(opener_address(url), opened) << url;
}

}  // namespace
}  // namespace quarn::shell
