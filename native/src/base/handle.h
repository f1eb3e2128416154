// The one owner of a C library's resource: Handle<T, release> calls release(pointer) once,
// when it goes. File descriptors, which are not pointers, have UniqueFd (base/unique_fd.h).
#pragma once

#include <memory>

namespace veld {

template <auto release>
struct Releaser {
  template <class T>
  void operator()(T* resource) const noexcept {
    (void)release(resource);  // a failed release leaves nothing for the owner to do
  }
};

template <class T, auto release>
using Handle = std::unique_ptr<T, Releaser<release>>;

}  // namespace veld
