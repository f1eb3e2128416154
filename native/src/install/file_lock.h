// An exclusive lock held both between the threads of this process (a mutex) and between
// processes (an flock on a lock file), so that the window and the headless runner never work
// on the same thing at once.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"

namespace veld {

// Whether the folder that holds a lock file may itself be a symbolic link: the user's own
// data folder may be; a folder that holds nothing but our lock files may not.
enum class FolderLink { followed, refused };

class FileLock {
 public:
  // Takes mutex, then blocks until the flock on the file `name` inside `folder` is held; the
  // folder and the file are created when missing. The file is opened relative to the folder
  // already open, so nothing on the way can be swapped between the two. Fails with the
  // system's error text when the folder or the file cannot be opened or locked: going on
  // without it would let another process in. A link planted at the file's name, or at the
  // folder's with FolderLink::refused, is refused rather than followed, so nothing is created
  // outside our folders.
  static Result<FileLock> acquire(std::mutex& mutex, const std::filesystem::path& folder,
                                  const std::string& name, FolderLink link);

 private:
  FileLock(std::unique_lock<std::mutex> held, UniqueFd file)
      : held_(std::move(held)), file_(std::move(file)) {}

  // In this order, so that the flock (released with the file) goes first.
  std::unique_lock<std::mutex> held_;
  UniqueFd file_;
};

}  // namespace veld
