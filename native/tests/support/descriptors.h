// A lowered descriptor limit for one test.
#pragma once

#include <sys/resource.h>

namespace veld::test {

// Lowers the process's descriptor limit for one test, below the depth of an archive.
class FewDescriptors {
 public:
  explicit FewDescriptors(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~FewDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }
  FewDescriptors(const FewDescriptors&) = delete;
  FewDescriptors& operator=(const FewDescriptors&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace veld::test
