/*
 * Turns on WebDriver automation when the process's command line holds "--automation": enable scans
 * /proc/self/cmdline, allows automation on the web context and connects to the session's start;
 * on_automation_started names the application and connects to view creation, and
 * on_automation_create_view hands the session the first window's view once. The signals carry the
 * returned object's raw pointer as their user data.
 */
#include "shell/shell_automation.h"

#include <fstream>
#include <iterator>
#include <string>

namespace pellwick::shell {

std::unique_ptr<ShellAutomation> ShellAutomation::enable(WebKitWebContext* context,
                                                         ShellWindows& windows) {
  // WebKitWebDriver starts the browser binary with "--automation".
  bool automation = false;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string args((std::istreambuf_iterator<char>(cmdline)),
                         std::istreambuf_iterator<char>());
  // /proc/self/cmdline separates the arguments with NUL bytes, so "app\0--automation\0" yields
  // "app", then "--automation", and the loop ends when start reaches the size; a last piece
  // without a NUL makes find return npos, and substr takes the rest.
  std::size_t start = 0;
  while (start < args.size()) {
    const std::size_t end = args.find('\0', start);
    const std::string arg = args.substr(start, end - start);
    if (arg == "--automation") automation = true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!automation) return nullptr;
  auto session_handler = std::make_unique<ShellAutomation>(windows);
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started),
                   session_handler.get());
  return session_handler;
}

void ShellAutomation::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                            gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Pellwick");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* ShellAutomation::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  // The session drives the main window; the shell opens no further windows for it.
  auto* automation = static_cast<ShellAutomation*>(self);
  // A second request, or one with no windows, gets nullptr, so the session never gets another
  // view.
  if (automation->automation_view_given_ || automation->windows_.empty()) return nullptr;
  automation->automation_view_given_ = true;
  return automation->windows_.front()->view();
}

}  // namespace pellwick::shell
