#include "platform/file_copy.h"

#include <copyfile.h>

#include <cerrno>

namespace veld {

int copy_file_data(int from, int to) {
  // Copies the data; it does not clone. fcopyfile cannot: COPYFILE_CLONE is honoured by copyfile
  // alone, by path, and only for a target that does not exist yet, while this gets an open one.
  return fcopyfile(from, to, nullptr, COPYFILE_DATA) == 0 ? 0 : errno;
}

}  // namespace veld
