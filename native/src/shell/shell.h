// The window shell: a native window with a web view showing the embedded page, the
// script bridge through which the page calls our commands, the standard application
// menu, the event loop and the run time for command tasks. No platform type appears here.
#pragma once

#include <memory>

#include "app/call.h"
#include "app/config.h"
#include "app/executor.h"
#include "base/environment.h"
#include "base/result.h"

namespace veld {

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop until the main window is closed or Quit is chosen, then lets the
  // command tasks end: network waits give up, file work under way finishes. Replies that
  // come after the window is gone are dropped.
  virtual void run() = 0;
};

class ShellBuilder {
 public:
  ShellBuilder();  // the shell's defaults, with its task run time already running
  ~ShellBuilder();
  ShellBuilder(const ShellBuilder&) = delete;
  ShellBuilder& operator=(const ShellBuilder&) = delete;

  // The run time that command tasks run on; it moves into the built shell.
  Executor& executor();
  // The only command handler; a later call replaces an earlier one.
  ShellBuilder& command_handler(CommandHandler handler);
  // The environment the program read at start, for the Help menu's arguments and the test
  // builds' hooks; none set unless given.
  ShellBuilder& environment(Environment environment);
  // Creates the event loop and the main window, which starts loading the page. config must
  // outlive the shell. The builder is spent afterwards.
  Result<std::unique_ptr<Shell>> build(const AppConfig& config);

 private:
  std::unique_ptr<Executor> executor_;
  CommandHandler handler_;
  Environment environment_;
};

}  // namespace veld
