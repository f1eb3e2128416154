// One message dialog on screen at a time. Dialogs the page asks for while one is open wait
// their turn in order, and each caller hears back when its own dialog is dismissed. Main
// thread only.
#pragma once

#include <functional>
#include <memory>

#include "shell/bridge.h"
#include "shell/receiver.h"

namespace veld {

class DialogQueue {
 public:
  // show puts one dialog on screen and calls its second argument once it is dismissed.
  explicit DialogQueue(DialogFn show);
  ~DialogQueue();
  DialogQueue(const DialogQueue&) = delete;
  DialogQueue& operator=(const DialogQueue&) = delete;

  // Shows dialog now when none is open, otherwise after those before it.
  void push(const MessageDialog& dialog, std::function<void()> dismissed);

 private:
  struct State;
  static void show_next(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace veld
