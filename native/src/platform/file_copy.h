// Copying one open file's data into another, cloning it where the file system allows.
#pragma once

namespace veld {

// 0 once `to` holds all of `from`'s data (both at offset 0); otherwise an errno value.
int copy_file_data(int from, int to);

}  // namespace veld
