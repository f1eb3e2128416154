// Cancelling an install from outside while it has not yet written anything: from its start
// until its download is complete and checked. Past that point the install finishes, as on
// quit, so that a bundle is never left half replaced.
#pragma once

#include <list>
#include <string>
#include <string_view>

#include "base/cancel.h"

namespace veld {

// The reply of an install that was cancelled.
inline constexpr std::string_view kInstallCancelledText = "Download cancelled.";

// One install that can still be cancelled: listed under its slug while the object lives.
class CancellableInstall {
 public:
  explicit CancellableInstall(std::string slug);
  ~CancellableInstall();
  CancellableInstall(const CancellableInstall&) = delete;
  CancellableInstall& operator=(const CancellableInstall&) = delete;

  CancelFlag& flag() { return flag_; }

 private:
  friend bool cancel_install(std::string_view slug);

  std::string slug_;
  CancelFlag flag_;
  std::list<CancellableInstall*>::iterator slot_;
};

// Cancels every install of the slug that can still be cancelled. True when there was one.
bool cancel_install(std::string_view slug);

}  // namespace veld
