// One install or removal per product at a time: between threads of this process and
// between processes (the window and the headless runner).
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace veld {

class ProductLock {
 public:
  // Blocks until no other operation holds the product. Fails with the system's error text
  // when the lock file cannot be opened or locked: going on without it would let another
  // process work on the same bundle.
  static Result<ProductLock> acquire(std::string_view product);

 private:
  ProductLock(std::unique_lock<std::mutex> held, UniqueFd file)
      : held_(std::move(held)), file_(std::move(file)) {}

  // In this order, so that the file lock (released with the file) goes first.
  std::unique_lock<std::mutex> held_;
  UniqueFd file_;
};

}  // namespace veld
