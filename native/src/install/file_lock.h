// An exclusive lock held both between the threads of this process (a mutex) and between
// processes (an flock on a lock file), so that the window and the headless runner never work
// on the same thing at once.
#pragma once

#include <filesystem>
#include <mutex>

#include "base/result.h"
#include "base/unique_fd.h"

namespace veld {

class FileLock {
 public:
  // Takes mutex, then blocks until the flock on file is held; the file and its folder are
  // created when missing. Fails with the system's error text when the file cannot be opened
  // or locked: going on without it would let another process in. A link planted at the
  // file's name is refused rather than followed, so nothing is created outside our folders.
  static Result<FileLock> acquire(std::mutex& mutex, const std::filesystem::path& file);

 private:
  FileLock(std::unique_lock<std::mutex> held, UniqueFd file)
      : held_(std::move(held)), file_(std::move(file)) {}

  // In this order, so that the flock (released with the file) goes first.
  std::unique_lock<std::mutex> held_;
  UniqueFd file_;
};

}  // namespace veld
