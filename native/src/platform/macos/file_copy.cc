#include "platform/file_copy.h"

#include <copyfile.h>

#include <cerrno>

namespace veld {

int copy_file_data(int from, int to) {
  // APFS clones when both files are on it; elsewhere the data is copied.
  return fcopyfile(from, to, nullptr, COPYFILE_DATA) == 0 ? 0 : errno;
}

}  // namespace veld
