// The catalog as the page sees it: the service's plug-ins joined with the installed registry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "hub/records.h"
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
};

// The whole catalog, with whom it belongs to and where plug-ins go.
struct CatalogView {
  Account account;
  std::vector<PluginView> plugins;
  std::string vst3_dir;
};

Json to_json(const PluginView& r);
Json to_json(const CatalogView& r);

// Asks the Hub for the catalog with the stored session and decides every entry's state.
// "Not signed in." without a stored token, before anything is sent or read.
Result<CatalogView> fetch_catalog(SecretStore& secrets);

// "unavailable" without a build, else "install" when nothing is recorded, "current" when the
// recorded version is byte for byte latest.version, and "update" for any other text.
std::string_view plugin_state(const std::optional<Latest>& latest,
                              const std::optional<std::string>& installed);

}  // namespace veld
