#pragma once
// WebDriver automation of the shell's windows, in test builds only: the definitions are
// compiled only with PELLWICK_AUTOMATION, and only such a build calls enable. Internal to
// src/shell/; main thread only.

#include <webkit2/webkit2.h>

#include <memory>

#include "shell/shell_windows.h"

namespace pellwick::shell {

class ShellAutomation {
 public:
  // When the process was started with "--automation" (as WebKitWebDriver does), opens
  // `context` to an automation session that drives the first window of `windows`, and returns
  // what answers the session; nullptr otherwise. `windows` outlives the result.
  static std::unique_ptr<ShellAutomation> enable(WebKitWebContext* context, ShellWindows& windows);

  explicit ShellAutomation(ShellWindows& windows) : windows_(windows) {}
  ShellAutomation(const ShellAutomation&) = delete;
  ShellAutomation& operator=(const ShellAutomation&) = delete;

 private:
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

  ShellWindows& windows_;
  bool automation_view_given_ = false;
};

}  // namespace pellwick::shell
