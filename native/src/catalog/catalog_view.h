// The catalog as the page sees it: the service's plug-ins joined with the installed registry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "hub/client.h"
#include "hub/records.h"
#include "install/folders.h"
#include "platform/secret_store.h"

namespace veld {

// One catalog entry with its state: "install", "update", "current" or "unavailable".
struct PluginView {
  std::string slug;
  std::string name;
  std::string product;
  std::optional<Latest> latest;
  std::optional<std::string> installed;
  std::string state;
  bool is_free = false;
  // Whether anything (a folder, a plain file, a link, even a broken one) is at
  // "{vst3_dir}/{product}.vst3", by one lstat; none when that cannot be told: the product is
  // empty or cannot name a bundle, or the folder cannot be searched.
  std::optional<bool> on_disk;
};

// Marks a catalog (or a restored session) that comes from what was kept, not from the Hub.
struct Offline {
  std::optional<std::string> fetched_at;  // when the kept catalog was fetched; none without one
  std::string error;                      // the client's text for the failed request
};

// The whole catalog, with whom it belongs to and where plug-ins go.
struct CatalogView {
  Account account;
  std::vector<PluginView> plugins;
  std::string vst3_dir;
  std::optional<Offline> offline;  // none when the Hub answered
};

Json to_json(const PluginView& r);
Json to_json(const CatalogView& r);
Json to_json(const Offline& r);

// Asks the Hub for the catalog with the stored session and decides every entry's state.
// "Not signed in." without a stored token, before anything is sent or read. Each answer that
// is a catalog is kept (kept_catalog.h); a 401 deletes the kept one, and leaves the token.
// When the Hub cannot be reached (hub_unreachable), the answer is the offline view instead.
Result<CatalogView> fetch_catalog(SecretStore& secrets, const HubLink& link,
                                  const Folders& folders);

// What can be shown without the Hub, marked offline with error: the kept catalog joined with
// the registry as it is now; without one, every registry entry, in slug order, as a plug-in
// without a build, named and with its product as bundles.json records them (the slug and an
// empty product, which cannot be removed, when it records nothing) and an empty account.
CatalogView offline_view(const Folders& folders, std::string error);

// "unavailable" without a build, else "install" when nothing is recorded, "current" when the
// recorded version is byte for byte latest.version, and "update" for any other text.
std::string_view plugin_state(const std::optional<Latest>& latest,
                              const std::optional<std::string>& installed);

// on_disk of a plug-in whose product is product.
std::optional<bool> bundle_on_disk(const std::filesystem::path& vst3, std::string_view product);

}  // namespace veld
