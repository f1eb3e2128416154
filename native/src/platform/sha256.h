// SHA-256 digests as 64 lower-case hexadecimal digits, from each platform's own library
// (platform/linux/sha256.cc, platform/macos/sha256.cc).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace veld {

// Empty in the one case it cannot be computed: the digest library itself failing.
std::string sha256_hex(std::string_view data);

// A digest computed piece by piece, as data arrives.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The digest of everything given since construction or the last reset; empty when the
  // library failed at any point.
  std::string hex();
  // Starts again from no data.
  void reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace veld
