#include "catalog/catalog_view.h"

#include <sys/stat.h>

#include <cerrno>

#include "catalog/kept_catalog.h"
#include "hub/client.h"
#include "hub/endpoints.h"
#include "install/bundles.h"
#include "install/folders.h"
#include "install/registry.h"
#include "session/token.h"

namespace veld {
namespace fs = std::filesystem;
namespace {

PluginView join(Plugin&& plugin, const InstalledRegistry& registry, const fs::path& vst3) {
  PluginView entry;
  if (auto found = registry.find(plugin.slug); found != registry.end()) {
    entry.installed = found->second;
  }
  entry.state = plugin_state(plugin.latest, entry.installed);
  entry.on_disk = bundle_on_disk(vst3, plugin.product);
  entry.slug = std::move(plugin.slug);
  entry.name = std::move(plugin.name);
  entry.product = std::move(plugin.product);
  entry.latest = std::move(plugin.latest);
  entry.is_free = plugin.is_free;
  return entry;
}

// Takes note of the products of installed plug-ins, so that they can be removed later even
// without the Hub: those that the registry lists and bundles.json does not know yet (they
// were installed before it existed). Best effort: the view does not depend on it.
void note_installed_products(const Folders& folders, const CatalogResp& catalog,
                             const InstalledRegistry& registry) {
  BundleRecords seen;
  for (const Plugin& p : catalog.plugins) {
    if (registry.contains(p.slug)) seen.try_emplace(p.slug, BundleRecord{p.name, p.product});
  }
  if (!seen.empty()) (void)fill_in_bundles(folders, seen);
}

}  // namespace

Json to_json(const PluginView& r) {
  return Json{{"slug", r.slug},
              {"name", r.name},
              {"product", r.product},
              {"latest", r.latest ? to_json(*r.latest) : Json(nullptr)},
              {"installed", r.installed ? Json(*r.installed) : Json(nullptr)},
              {"state", r.state},
              {"is_free", r.is_free},
              {"on_disk", r.on_disk ? Json(*r.on_disk) : Json(nullptr)}};
}

Json to_json(const Offline& r) {
  return Json{{"fetched_at", r.fetched_at ? Json(*r.fetched_at) : Json(nullptr)},
              {"error", r.error}};
}

Json to_json(const CatalogView& r) {
  Json plugins = Json::array();
  for (const PluginView& p : r.plugins) plugins.push_back(to_json(p));
  return Json{{"account", to_json(r.account)},
              {"plugins", std::move(plugins)},
              {"vst3_dir", r.vst3_dir},
              {"offline", r.offline ? to_json(*r.offline) : Json(nullptr)}};
}

std::string_view plugin_state(const std::optional<Latest>& latest,
                              const std::optional<std::string>& installed) {
  if (!latest) return "unavailable";
  if (!installed) return "install";
  // No version arithmetic: any difference, even 1.2 against 1.2.0, offers the update.
  return *installed == latest->version ? "current" : "update";
}

std::optional<bool> bundle_on_disk(const fs::path& vst3, std::string_view product) {
  // The same names that install and removal refuse, and an empty product, which names none.
  if (product.empty() || product.find('/') != std::string_view::npos ||
      product.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const fs::path bundle = vst3 / (std::string(product) + ".vst3");
  struct stat st {};
  // lstat: a link is something there, wherever it points, and it is never followed.
  if (lstat(bundle.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::nullopt;
}

Result<CatalogView> fetch_catalog(SecretStore& secrets, const HubLink& link,
                                  const Folders& folders) {
  const std::optional<std::string> token = read_token(secrets);
  if (!token) return fail("Not signed in.");

  Result<Response> response = send(link, catalog_request(*token));
  if (hub_unreachable(response)) {
    return offline_view(folders, response ? "error decoding response body" : response.error());
  }
  // The kept catalog belongs to a session that the Hub has ended.
  if (response->status == 401) (void)forget_kept_catalog(folders);
  if (!is_success(*response)) return fail(response_error_text(*response));
  Result<CatalogResp> catalog = decode_response(*response, decode_catalog_resp);
  if (!catalog) return std::move(catalog).take_error();

  (void)keep_catalog(folders, secrets, *token,
                     *catalog);  // a cache: failing to keep it fails nothing
  const InstalledRegistry registry = load_installed(folders);
  note_installed_products(folders, *catalog, registry);
  const fs::path& vst3 = folders.vst3;
  CatalogView view;
  view.account = std::move(catalog->account);
  view.plugins.reserve(catalog->plugins.size());
  for (Plugin& plugin : catalog->plugins) {
    view.plugins.push_back(join(std::move(plugin), registry, vst3));
  }
  view.vst3_dir = path_text(vst3);
  return view;
}

CatalogView offline_view(const Folders& folders, std::string error) {
  std::optional<KeptCatalog> kept = load_kept_catalog(folders);
  const InstalledRegistry registry = load_installed(folders);
  const fs::path& vst3 = folders.vst3;
  CatalogView view;
  if (kept) {
    view.account = std::move(kept->catalog.account);
    view.plugins.reserve(kept->catalog.plugins.size());
    for (Plugin& plugin : kept->catalog.plugins) {
      view.plugins.push_back(join(std::move(plugin), registry, vst3));
    }
  } else {
    // Only what the registry says is installed, under the names that install recorded; a
    // product that was never recorded stays empty rather than guessed from the slug.
    const BundleRecords bundles = load_bundles(folders);
    for (const auto& [slug, version] : registry) {
      Plugin plugin{slug, slug, "", std::nullopt, false};
      if (auto found = bundles.find(slug); found != bundles.end()) {
        plugin.name = found->second.name;
        plugin.product = found->second.product;
      }
      view.plugins.push_back(join(std::move(plugin), registry, vst3));
    }
  }
  view.vst3_dir = path_text(vst3);
  view.offline =
      Offline{kept ? std::optional<std::string>(std::move(kept->fetched_at)) : std::nullopt,
              std::move(error)};
  return view;
}

}  // namespace veld
