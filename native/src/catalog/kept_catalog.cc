#include "catalog/kept_catalog.h"

#include <ctime>
#include <filesystem>
#include <mutex>

#include "base/json.h"
#include "install/file_lock.h"
#include "install/folders.h"
#include "install/owned_file.h"
#include "session/token.h"

namespace veld {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFileName = "catalog.json";
constexpr const char* kLockName = ".catalog.json.lock";

// Held from the token check to the rename, and by the deletion, so that a sign-out (which
// clears the token first) can never be followed by a late write of its session's catalog.
Result<FileLock> lock_kept(const fs::path& dir) {
  static std::mutex process_mutex;
  return FileLock::acquire(process_mutex, dir, kLockName, FolderLink::followed);
}

}  // namespace

std::optional<KeptCatalog> load_kept_catalog(const Folders& folders) {
  std::optional<std::string> text = read_owned_file(folders.data / kFileName);
  if (!text) return std::nullopt;
  static const json::Shape time_only = json::Shape::object({{"fetched_at", &json::kScalarShape}});
  Result<json::Value> head = json::parse(*text, time_only);
  if (!head || !head->is_object()) return std::nullopt;
  const json::Value* fetched_at = head->find("fetched_at");
  if (!fetched_at || fetched_at->kind != json::Value::Kind::string) return std::nullopt;
  Result<CatalogResp> catalog = decode_body<CatalogResp>(*text, decode_catalog_resp);
  if (!catalog) return std::nullopt;
  return KeptCatalog{fetched_at->text, std::move(*catalog)};
}

Status keep_catalog(const Folders& folders, SecretStore& secrets, std::string_view token,
                    const CatalogResp& catalog) {
  const std::string text = kept_catalog_text({utc_now_text(), catalog});
  const fs::path& dir = folders.data;
  Result<FileLock> lock = lock_kept(dir);
  if (!lock) return std::move(lock).take_error();
  if (read_token(secrets) != token) return {};
  // Written after every load; one lost to a power cut reads as none, and the next load
  // writes it again.
  return replace_owned_file(dir, kFileName, text, Durability::cache);
}

Status forget_kept_catalog(const Folders& folders) {
  const fs::path& dir = folders.data;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {};
  Result<FileLock> lock = lock_kept(dir);
  if (!lock) return std::move(lock).take_error();
  return remove_owned_file(dir / kFileName);
}

std::string kept_catalog_text(const KeptCatalog& kept) {
  Json plugins = Json::array();
  for (const Plugin& p : kept.catalog.plugins) plugins.push_back(to_json(p));
  const Json document{{"fetched_at", kept.fetched_at},
                      {"account", to_json(kept.catalog.account)},
                      {"plugins", std::move(plugins)}};
  return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string utc_now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace veld
