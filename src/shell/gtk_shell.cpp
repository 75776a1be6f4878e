#include "shell/gtk_shell.h"

#include <iostream>

namespace pellwick::shell {

int run_gtk_shell(const config::AppConfig&, const EmbeddedAssets&, ShellHooks) {
  std::cerr << "the window shell is not built yet\n";
  return 1;
}

}  // namespace pellwick::shell
