#include "hub/refused_tokens.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>

#include "platform/sha256.h"

namespace veld {
namespace {

// A few tokens at most are ever refused in one run (one per session); the oldest go first.
constexpr std::size_t kRemembered = 16;

std::mutex refused_mutex;
std::deque<std::string> refused;  // digests, oldest first

}  // namespace

void note_refused_token(std::string_view token) {
  std::string digest = sha256_hex(token);
  if (digest.empty()) return;  // no digest, nothing that could be told apart later
  const std::lock_guard lock(refused_mutex);
  if (std::find(refused.begin(), refused.end(), digest) != refused.end()) return;
  if (refused.size() == kRemembered) refused.pop_front();
  refused.push_back(std::move(digest));
}

bool token_refused(std::string_view token) {
  const std::string digest = sha256_hex(token);
  if (digest.empty()) return false;
  const std::lock_guard lock(refused_mutex);
  return std::find(refused.begin(), refused.end(), digest) != refused.end();
}

}  // namespace veld
