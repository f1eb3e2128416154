#include "platform/spool.h"

namespace veld {

// No unnamed files here: the name lives only between creating and unlinking it.
Result<UniqueFd> open_spool_file(const std::filesystem::path& folder) {
  return open_unlinked_file(folder);
}

}  // namespace veld
