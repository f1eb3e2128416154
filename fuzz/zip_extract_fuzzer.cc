// Opens arbitrary bytes as a ZIP archive and extracts them into a fresh folder, then checks
// that nothing appeared beside it and the file next to it is untouched.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "zip/zip_archive.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSentinel = "untouched";

fs::path make_workspace() {
  std::string pattern = (fs::temp_directory_path() / "zip-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) abort();
  std::ofstream(fs::path(pattern) / "sentinel") << kSentinel;
  return pattern;
}

void clear(const fs::path& stage) {
  std::error_code ec;
  // Extraction makes its folders owner-rwx, so everything below can be removed.
  fs::remove_all(stage, ec);
  if (ec) {
    std::fprintf(stderr, "cannot clear %s: %s\n", stage.c_str(), ec.message().c_str());
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Bombs end as write errors instead of filling the disk.
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{64 << 20, 64 << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path workspace = make_workspace();
  const fs::path stage = workspace / "stage";
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  veld::Result<veld::ZipArchive> archive = veld::ZipArchive::open(bytes);
  if (archive) {
    for (const veld::ZipArchiveEntry& e : archive->entries()) {
      if (e.size < (1 << 20)) (void)archive->read(e);
    }
    (void)archive->extract_all(stage);
  }

  for (const auto& e : fs::directory_iterator(workspace)) {
    const std::string name = e.path().filename();
    if (name != "stage" && name != "sentinel") {
      std::fprintf(stderr, "written outside the root: %s\n", e.path().c_str());
      abort();
    }
  }
  std::ifstream in(workspace / "sentinel");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (content != kSentinel) {
    std::fprintf(stderr, "the file beside the root changed\n");
    abort();
  }
  clear(stage);
  return 0;
}
