// One install or removal per product at a time: between threads of this process and
// between processes (the window and the headless runner).
#pragma once

#include <string_view>

#include "base/result.h"
#include "install/file_lock.h"
#include "install/folders.h"

namespace veld {

class ProductLock {
 public:
  // Blocks until no other operation holds the product. Fails with the system's error text
  // when the lock file cannot be opened or locked: going on without it would let another
  // process work on the same bundle.
  static Result<ProductLock> acquire(const Folders& folders, std::string_view product);

 private:
  explicit ProductLock(FileLock lock) : lock_(std::move(lock)) {}

  FileLock lock_;
};

}  // namespace veld
