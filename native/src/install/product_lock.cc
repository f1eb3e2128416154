#include "install/product_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <map>
#include <string>
#include <system_error>

#include "base/sha256.h"
#include "base/system_error.h"
#include "install/folders.h"

namespace veld {
namespace {

std::mutex& process_mutex(std::string_view product) {
  static std::mutex guard;
  // Never erased: one small mutex per product this process has touched.
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> mutexes;
  std::lock_guard<std::mutex> lock(guard);
  auto it = mutexes.find(product);
  if (it == mutexes.end()) {
    it = mutexes.emplace(std::string(product), std::make_unique<std::mutex>()).first;
  }
  return *it->second;
}

// A file name for any product text: readable for ordinary names, never holding "/" or NUL.
std::string lock_file_name(std::string_view product) {
  std::string name;
  for (unsigned char c : product) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == ' ') {
      name.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      name += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  if (name.size() > 200) name = sha256_hex(product);
  return name + ".lock";
}

}  // namespace

Result<ProductLock> ProductLock::acquire(std::string_view product) {
  std::unique_lock<std::mutex> held(process_mutex(product));
  // The file lock keeps the window and the headless runner apart. A link planted at the
  // lock file is refused rather than followed, so nothing is created outside our folders.
  const std::filesystem::path dir = data_dir() / "locks";
  const std::filesystem::path path = dir / lock_file_name(product);
  constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd file(open(path.c_str(), kFlags, 0666));
  if (!file && errno == ENOENT) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return os_failure(ec);
    file.reset(open(path.c_str(), kFlags, 0666));
  }
  if (!file) return os_failure(errno);
  while (flock(file.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return os_failure(errno);
  }
  return ProductLock(std::move(held), std::move(file));
}

}  // namespace veld
