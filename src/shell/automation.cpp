// Automation for WebKitWebDriver: on only when the driver started us with
// --automation. The driver's session gets the main view, and closing the
// session closes the window.

#include "shell/g_owned.h"
#include "shell/shell_core.h"

namespace quarn::shell {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<ShellCore*>(data)->main_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  GOwned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), std::string(core.context.identity.product).c_str());
  webkit_application_info_set_version(info.get(), 0, 1, 31);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), &core);
}

}  // namespace

void install_automation(ShellCore& core) {
  if (!core.options.automation) return;
  webkit_web_context_set_automation_allowed(core.page_context, TRUE);
  g_signal_connect(core.page_context, "automation-started", G_CALLBACK(on_automation_started), &core);
}

}  // namespace quarn::shell
