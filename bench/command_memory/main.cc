// Memory over a long session: how much the process's resident memory grows per command call,
// counted after a warm-up. The calls go one after another through the dispatcher as the
// window makes them (each a task on a thread of its own), against a loopback Hub and the
// platform's real secure store, all in one process.
//   command_memory_bench COMMAND CALLS WARMUP
// prints "COMMAND CALLS rss_after_warmup_kib rss_at_end_kib growth_kib_per_call".
// COMMAND is a command of the table, or one of two baselines on the same run time:
// "empty_task" (a task that does nothing) and "read_token" (a task that only reads the token).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "loopback_hub.h"
#include "platform/secret_store.h"
#include "raw_hub.h"
#include "session/token.h"

using namespace veld;

namespace {

constexpr char kCatalog[] =
    R"({"account":{"email":"ada@example.com","display_name":"Ada"},"plugins":[)"
    R"({"slug":"comp","name":"Comp","product":"VeldComp","latest":{"version":"1.0","size":5}},)"
    R"({"slug":"verb","name":"Verb","product":"VeldVerb"}]})";

Result<Json> empty_task(const Services&, const Args&) {
  return Json(nullptr);
}

Result<Json> read_token_task(const Services& services, const Args&) {
  return Json(read_token(services.secrets).has_value());
}

// The process's resident memory in KiB, as ps reports it (the same on Linux and macOS).
long resident_kib() {
  const std::string command = "ps -o rss= -p " + std::to_string(getpid());
  FILE* ps = popen(command.c_str(), "r");
  if (!ps) return -1;
  long kib = -1;
  if (std::fscanf(ps, "%ld", &kib) != 1) kib = -1;
  pclose(ps);
  return kib;
}

json::Value no_args() {
  json::Value args;
  args.kind = json::Value::Kind::object;
  return args;
}

void call(const Dispatcher& dispatcher, const std::string& name) {
  std::promise<Reply> reply;
  if (!dispatcher.dispatch(name, no_args(), [&](Reply r) { reply.set_value(std::move(r)); })) {
    std::fprintf(stderr, "no command %s\n", name.c_str());
    std::exit(2);
  }
  const Reply r = reply.get_future().get();
  if (!r.ok) {
    std::fprintf(stderr, "%s failed: %s\n", name.c_str(), r.payload.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: command_memory_bench COMMAND CALLS WARMUP\n");
    return 2;
  }
  const std::string name = argv[1];
  const long calls = std::atol(argv[2]);
  const long warmup = std::atol(argv[3]);

  // A Hub that keeps no record of what it was asked, so that only the commands' memory counts.
  test::RawHub hub;
  hub.on("/api/hub/catalog", test::json_reply(kCatalog));
  std::unique_ptr<SecretStore> secrets = make_platform_secret_store();
  if (Status s = save_token(*secrets, "bench-token"); !s) {
    std::fprintf(stderr, "cannot store the token: %s\n", s.error().c_str());
    return 1;
  }

  std::vector<Command> table(command_table().begin(), command_table().end());
  table.push_back({"empty_task", Runs::as_task, empty_task});
  table.push_back({"read_token", Runs::as_task, read_token_task});
  TaskThreads tasks;
  const Dispatcher dispatcher({tasks, *secrets, "/bin/false", test::link_to(hub.base()),
                               user_folders(Environment::of_process())},
                              table);

  for (long i = 0; i < warmup; ++i) call(dispatcher, name);
  const long before = resident_kib();
  for (long i = 0; i < calls; ++i) call(dispatcher, name);
  const long after = resident_kib();
  clear_token(*secrets);
  std::printf("%s %ld %ld %ld %.3f\n", name.c_str(), calls, before, after,
              double(after - before) / double(calls));
  return 0;
}
