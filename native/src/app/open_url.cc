#include "app/open_url.h"

#include "platform/launcher.h"

namespace veld {
namespace {

std::string quoted(const std::string& s) {
  return "\"" + s + "\"";
}

}  // namespace

Status open_url(const std::string& launcher, const std::string& url) {
  if (url.size() < 8 || url.compare(0, 8, "https://") != 0) {
    return fail("Only https URLs are permitted.");
  }
  Result<std::optional<std::string>> ended = run_launcher(launcher, url, kLauncherWait);
  if (!ended) return std::move(ended).take_error();
  // No text back means launched; a text says how the launcher ended and goes into the error.
  if (!*ended) return {};
  return fail("Launcher " + quoted(launcher) + " " + quoted(url) + " failed with " + **ended);
}

}  // namespace veld
