#include "shell/dialog_queue.h"

#include <deque>
#include <utility>

namespace veld {

struct DialogQueue::State {
  struct Waiting {
    MessageDialog dialog;
    std::function<void()> dismissed;
  };
  DialogFn show;
  std::deque<Waiting> waiting;
  bool showing = false;
};

DialogQueue::DialogQueue(DialogFn show) : state_(std::make_shared<State>()) {
  state_->show = std::move(show);
}

// A dialog still open may be dismissed later (its window going with the main window); its
// caller still hears back, and nothing else is shown.
DialogQueue::~DialogQueue() = default;

void DialogQueue::push(const MessageDialog& dialog, std::function<void()> dismissed) {
  state_->waiting.push_back({dialog, std::move(dismissed)});
  show_next(state_);
}

void DialogQueue::show_next(const std::shared_ptr<State>& state) {
  if (state->showing || state->waiting.empty()) return;
  State::Waiting next = std::move(state->waiting.front());
  state->waiting.pop_front();
  state->showing = true;
  std::weak_ptr<State> weak = state;
  state->show(next.dialog, [weak, dismissed = std::move(next.dismissed)] {
    if (dismissed) dismissed();
    if (std::shared_ptr<State> alive = weak.lock()) {
      alive->showing = false;
      show_next(alive);
    }
  });
}

}  // namespace veld
