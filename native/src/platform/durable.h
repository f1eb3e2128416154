// Pushing a file's data through the system's caches to the storage device.
#pragma once

namespace veld {

// 0 once everything written to fd is on stable storage; otherwise an errno value.
int flush_to_storage(int fd);

}  // namespace veld
