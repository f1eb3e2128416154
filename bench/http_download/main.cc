// http_download_bench serve BYTES   serve a body of BYTES at /api/hub/download on 127.0.0.1,
//                                   print the port, and stop when standard input closes
// http_download_bench fetch         download it once with the Hub client (base URL from
//                                   TARNWICK_HUB_API_BASE) and print
//                                   "<body bytes> <seconds> <peak resident KiB>"
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hub/client.h"
#include "hub/endpoints.h"
#include "loopback_hub.h"

namespace {

int serve(std::size_t bytes) {
  // The body is made on the fly from one block, so the server's memory stays out of the way.
  static const std::string block = [] {
    std::string b(1 << 20, '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 131 + 7);
    return b;
  }();
  veld::test::Answer answer;
  answer.content_type = "application/zip";
  answer.stream = veld::test::Stream{
      [](std::uint64_t offset) { return std::string_view(block).substr(offset % block.size()); },
      bytes};
  veld::test::LoopbackHub hub;
  hub.on("GET", "/api/hub/download", std::move(answer));
  std::printf("%d\n", hub.port());
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}

int fetch() {
  const auto start = std::chrono::steady_clock::now();
  veld::Result<veld::Response> response = veld::send(
      veld::hub_link(veld::Environment::of_process()), veld::download_request("bench", "bench"));
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!response) {
    std::fprintf(stderr, "%s\n", response.error().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%zu %.6f %ld\n", response->body.size(), elapsed.count(), usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 3) return serve(std::strtoull(argv[2], nullptr, 10));
  if (mode == "fetch" && argc == 2) return fetch();
  std::fputs("usage: http_download_bench serve BYTES | fetch\n", stderr);
  return 2;
}
