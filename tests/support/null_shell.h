#pragma once
// A Shell that does nothing: posted tasks run at once on the caller's thread, windows exist,
// and exit_process ends the process. Fakes that record something override what they record.

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace pellwick::testing {

class NullShell : public shell::Shell {
 public:
  void emit(const std::string&, boost::json::value) override {}
  shell::ListenerId listen(const std::string&, shell::EventListener) override { return 0; }
  void unlisten(shell::ListenerId) override {}
  bool has_window(std::string_view) override { return true; }
  void show_window(std::string_view) override {}
  void hide_window(std::string_view) override {}
  void focus_window(std::string_view) override {}
  void set_tray_menu(std::vector<shell::TrayMenuItem>) override {}
  void set_tray_image(const RgbaImage&) override {}
  Status create_tray(const RgbaImage&, shell::TrayMenuHandler) override { return ok_status(); }
  Result<std::string> app_data_dir() override { return make_error("no data directory"); }
  void post_to_main(std::function<void()> task) override { task(); }
  void request_exit(int) override {}
  [[noreturn]] void exit_process(int code) override { std::exit(code); }
};

}  // namespace pellwick::testing
