#include "install/product_lock.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "install/folders.h"
#include "platform/sha256.h"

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

Result<ProductLock> ProductLock::acquire(const Folders& folders, std::string_view product) {
  // The folder holds only lock files, so a link there can only be a plant: it is refused.
  Result<FileLock> lock = FileLock::acquire(process_mutex(product), folders.data / "locks",
                                            lock_file_name(product), FolderLink::refused);
  if (!lock) return std::move(lock).take_error();
  return ProductLock(std::move(*lock));
}

}  // namespace veld
