/*
 * Looks up a command by name and runs its body, turning any exception into a failure reply. It
 * delivers exactly one Reply, either on the calling thread or from a task on the executor.
 */
#include "app/dispatcher.h"

#include <exception>
#include <memory>

#include "app/commands.h"

namespace veld {
namespace {

Reply run(const Command& command, const Services& services, const json::Value& args) {
  try {
    // Args keeps a reference to args, which outlives this call.
    Result<Json> result = command.body(services, Args(command.name, args));
    if (!result) return Reply{false, result.error()};
    return Reply{true, result->dump()};
  } catch (const std::exception& e) {
    // Serialisation failures land here too; their text is the reply.
    return Reply{false, e.what()};
  } catch (...) {
    return Reply{false, "command " + std::string(command.name) + " failed"};
  }
}

}  // namespace

Dispatcher::Dispatcher(Services services) : Dispatcher(std::move(services), command_table()) {}

bool Dispatcher::dispatch(std::string_view name, json::Value args, ReplyFn reply) const {
  const Command* command = find_command(table_, name);
  // An unknown name gets no reply; the caller reports it.
  if (!command) return false;
  if (command->runs == Runs::on_caller) {
    reply(run(*command, services_, args));
    return true;
  }
  // Services are copied and args and reply are moved into the task, because it may run after
  // dispatch has returned.
  services_.executor.spawn([command, services = services_, args = std::move(args),
                            reply = std::move(reply)]() { reply(run(*command, services, args)); });
  return true;
}

}  // namespace veld
