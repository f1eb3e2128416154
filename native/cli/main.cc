// tarnwick-hub-cli COMMAND [ARGS_JSON]: runs one command through the same dispatcher,
// run time and stores as the window, and prints its one reply.
#include <cstdio>
#include <future>
#include <string>

#include "app/dispatcher.h"
#include "app/executor.h"
#include "base/json.h"
#include "platform/launcher.h"
#include "platform/secret_store.h"

namespace {

constexpr int kUsage = 2;

int usage() {
  std::fputs("usage: tarnwick-hub-cli COMMAND [ARGS_JSON]  (ARGS_JSON: a JSON object, default {})\n",
             stderr);
  return kUsage;
}

void print_line(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  veld::Result<veld::json::Value> args = veld::json::parse(argc == 3 ? argv[2] : "{}");
  if (!args || !args->is_object()) return usage();

  std::unique_ptr<veld::SecretStore> secrets = veld::make_platform_secret_store();
  veld::Reply reply;
  {
    veld::TaskThreads tasks;
    veld::Dispatcher dispatcher({tasks, *secrets, veld::default_launcher()});
    std::promise<veld::Reply> done;
    const std::string name = argv[1];
    if (!dispatcher.dispatch(name, std::move(*args),
                             [&done](veld::Reply r) { done.set_value(std::move(r)); })) {
      print_line(stderr, veld::command_not_found_text(name));
      return 1;
    }
    reply = done.get_future().get();
  }
  print_line(reply.ok ? stdout : stderr, reply.payload);
  return reply.ok ? 0 : 1;
}
