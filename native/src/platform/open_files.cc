#include "platform/open_files.h"

#include <sys/resource.h>

namespace veld {

void raise_open_file_limit() noexcept {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlim_t soft = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return;
  // macOS refuses more than OPEN_MAX (10240) when the hard limit is unlimited.
  limit.rlim_cur = soft < 10240 ? rlim_t{10240} : soft;
  if (limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &limit);  // more descriptors help, but the old limit works
}

}  // namespace veld
