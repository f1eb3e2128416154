// tarnwick-hub: the windowed application. Builds the shell around the command dispatcher
// and runs it until the window is closed or Quit is chosen; the window goes at once, the
// commands still running end (network waits give up, file work finishes) and the process
// exits 0.
#include <cstdio>
#include <cstdlib>

#include "app/config.h"
#include "app/dispatcher.h"
#include "base/environment.h"
#include "platform/launcher.h"
#include "platform/memory.h"
#include "platform/open_files.h"
#include "platform/secret_store.h"
#include "shell/shell.h"

int main() {
  veld::raise_open_file_limit();
  veld::share_heaps_between_threads();
  const veld::Environment environment = veld::Environment::of_process();
  veld::ShellBuilder builder;
  builder.environment(environment);

  std::unique_ptr<veld::SecretStore> secrets = veld::make_platform_secret_store();
  const veld::Dispatcher dispatcher({builder.executor(), *secrets, veld::default_launcher(),
                                     veld::hub_link(environment), veld::user_folders(environment)});
  builder.command_handler(
      [&dispatcher](std::string_view name, veld::json::Value args, veld::ReplyFn reply) {
        return dispatcher.dispatch(name, std::move(args), std::move(reply));
      });

  const veld::AppConfig& config = veld::app_config();

  veld::Result<std::unique_ptr<veld::Shell>> shell = builder.build(config);
  if (!shell) {
    std::fprintf(stderr, "error while running Tarnwick Hub: %s\n", shell.error().c_str());
    std::abort();
  }

  (*shell)->run();
  return 0;
}
