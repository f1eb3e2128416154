/*
 * Keeps bundles.json in the data folder as one JSON object from slug to name and product. Every
 * change goes through update_bundles, which takes the lock file, rereads the records, applies the
 * change and rewrites the whole file only when the change reports a difference; plain reads skip
 * the lock.
 */
#include "install/bundles.h"

#include <mutex>
#include <optional>

#include "base/json.h"
#include "hub/records.h"
#include "install/file_lock.h"
#include "install/folders.h"
#include "install/owned_file.h"

namespace veld {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFileName = "bundles.json";
constexpr const char* kLockName = ".bundles.json.lock";

BundleRecords read_bundles(const fs::path& file) {
  std::optional<std::string> text = read_owned_file(file);
  if (!text) return {};
  Result<json::Value> document = json::parse(*text);
  if (!document || !document->is_object()) return {};
  BundleRecords records;
  for (json::Member& member : document->members) {
    const json::Value* name = member.value.find("name");
    const json::Value* product = member.value.find("product");
    if (!member.value.is_object() || !name || !product || name->kind != json::Value::Kind::string ||
        product->kind != json::Value::Kind::string) {
      // One member of the wrong shape discards the whole file, not just that member, so a damaged
      // file reads as no records.
      return {};
    }
    // A key that appears twice keeps its last record.
    records.insert_or_assign(std::move(member.key), BundleRecord{name->text, product->text});
  }
  return records;
}

template <class Change>
Status update_bundles(const Folders& folders, Change change) {
  static std::mutex process_mutex;
  const fs::path& dir = folders.data;
  Result<FileLock> lock = FileLock::acquire(process_mutex, dir, kLockName, FolderLink::followed);
  if (!lock) return std::move(lock).take_error();
  BundleRecords records = read_bundles(dir / kFileName);
  // Rereading under the lock means a change made by another process since any earlier look is
  // kept; false from change leaves the file untouched and is not a failure.
  if (!change(records)) return {};
  return replace_owned_file(dir, kFileName, bundles_text(records), Durability::flushed);
}

}  // namespace

BundleRecords load_bundles(const Folders& folders) {
  return read_bundles(folders.data / kFileName);
}

Status remember_bundle(const Folders& folders, std::string_view slug, const BundleRecord& record) {
  return update_bundles(folders, [&](BundleRecords& records) {
    records.insert_or_assign(std::string(slug), record);
    return true;
  });
}

Status fill_in_bundles(const Folders& folders, const BundleRecords& wanted) {
  const BundleRecords known = load_bundles(folders);
  bool missing = false;
  // Checked without the lock; the lambda checks again under it. E.g. wanted {a, b} with a known: b
  // is missing, but if another writer added b meanwhile, try_emplace keeps its record, added stays
  // false and nothing is written.
  for (const auto& [slug, record] : wanted) missing = missing || !known.contains(slug);
  if (!missing) return {};  // the usual case: no lock taken, nothing written
  return update_bundles(folders, [&](BundleRecords& records) {
    bool added = false;
    for (const auto& [slug, record] : wanted)
      added = records.try_emplace(slug, record).second || added;
    return added;
  });
}

Status forget_bundle(const Folders& folders, std::string_view slug) {
  if (!load_bundles(folders).contains(std::string(slug))) return {};
  return update_bundles(
      folders, [&](BundleRecords& records) { return records.erase(std::string(slug)) > 0; });
}

std::string bundles_text(const BundleRecords& records) {
  Json document = Json::object();
  for (const auto& [slug, record] : records) {
    document[slug] = Json{{"name", record.name}, {"product", record.product}};
  }
  // Every text came through the strict JSON reader, so it is UTF-8; should one not be, it is
  // written with U+FFFD rather than aborting the save.
  return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace veld
