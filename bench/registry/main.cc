// The installed registry against a plain peer: nlohmann's DOM for reading, and an in-place
// rewrite without locks or fsync for updating. The peer shows what the atomic, durable,
// serialised update costs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "install/folders.h"
#include "install/registry.h"

namespace {

namespace fs = std::filesystem;

// A home of its own with a registry of `entries` plug-ins.
struct Home {
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable string; the
  // registry maps veld-plugin-i to version 1.4.i, and a failed save aborts so no benchmark runs
  // without its file.
  explicit Home(int entries) {
    std::string pattern = (fs::temp_directory_path() / "veld-bench-XXXXXX").string();
    path = mkdtemp(pattern.data());
    folders = veld::folders_in(path);
    veld::InstalledRegistry registry;
    for (int i = 0; i < entries; ++i)
      registry["veld-plugin-" + std::to_string(i)] = "1.4." + std::to_string(i);
    if (!veld::save_installed(folders, registry)) std::abort();
  }
  // Removes the whole temporary home, registry included.
  ~Home() { fs::remove_all(path); }
  fs::path path;
  veld::Folders folders;
};

// Parses without exceptions: unparsable text or a non-object gives an empty map, and one
// non-string value discards the whole registry, not just that key.
std::map<std::string, std::string> peer_load(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::map<std::string, std::string> registry;
  nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (!doc.is_object()) return registry;
  for (auto& [key, value] : doc.items()) {
    if (!value.is_string()) return {};
    registry[key] = value.get<std::string>();
  }
  return registry;
}

// Reads the whole registry, sets one key and rewrites the file from its start, indented by 2.
void peer_record(const fs::path& file, const std::string& slug, const std::string& version) {
  std::map<std::string, std::string> registry = peer_load(file);
  registry[slug] = version;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << nlohmann::json(registry).dump(2);
}

void BM_Load(benchmark::State& state) {
  Home home(static_cast<int>(state.range(0)));
  // DoNotOptimize keeps the loaded registry from being optimised away.
  for (auto _ : state) benchmark::DoNotOptimize(veld::load_installed(home.folders));
}

void BM_PeerLoad(benchmark::State& state) {
  Home home(static_cast<int>(state.range(0)));
  const fs::path file = home.folders.installed();
  for (auto _ : state) benchmark::DoNotOptimize(peer_load(file));
}

void BM_Record(benchmark::State& state) {
  Home home(static_cast<int>(state.range(0)));
  int round = 0;
  // The same slug each round with a rising version, so after the first round the registry stays at
  // entries + 1 plug-ins.
  for (auto _ : state) {
    if (!veld::record_installed(home.folders, "veld-new", std::to_string(++round)))
      state.SkipWithError("save failed");
  }
}

void BM_PeerRecord(benchmark::State& state) {
  Home home(static_cast<int>(state.range(0)));
  const fs::path file = home.folders.installed();
  int round = 0;
  for (auto _ : state) peer_record(file, "veld-new", std::to_string(++round));
}

// Each benchmark runs at 10 and 1,000 entries; the updates are reported in microseconds.
BENCHMARK(BM_Load)->Arg(10)->Arg(1000);
BENCHMARK(BM_PeerLoad)->Arg(10)->Arg(1000);
BENCHMARK(BM_Record)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerRecord)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
