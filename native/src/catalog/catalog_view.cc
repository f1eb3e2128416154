#include "catalog/catalog_view.h"

#include "hub/client.h"
#include "hub/endpoints.h"
#include "install/folders.h"
#include "install/registry.h"
#include "session/token.h"

namespace veld {

Json to_json(const PluginView& r) {
  return Json{{"slug", r.slug},
              {"name", r.name},
              {"product", r.product},
              {"latest", r.latest ? to_json(*r.latest) : Json(nullptr)},
              {"installed", r.installed ? Json(*r.installed) : Json(nullptr)},
              {"state", r.state},
              {"is_free", r.is_free}};
}

Json to_json(const CatalogView& r) {
  Json plugins = Json::array();
  for (const PluginView& p : r.plugins) plugins.push_back(to_json(p));
  return Json{
      {"account", to_json(r.account)}, {"plugins", std::move(plugins)}, {"vst3_dir", r.vst3_dir}};
}

std::string_view plugin_state(const std::optional<Latest>& latest,
                              const std::optional<std::string>& installed) {
  if (!latest) return "unavailable";
  if (!installed) return "install";
  // No version arithmetic: any difference, even 1.2 against 1.2.0, offers the update.
  return *installed == latest->version ? "current" : "update";
}

Result<CatalogView> fetch_catalog(SecretStore& secrets) {
  const std::optional<std::string> token = read_token(secrets);
  if (!token) return fail("Not signed in.");

  Result<CatalogResp> catalog = fetch_record(catalog_request(*token), decode_catalog_resp);
  if (!catalog) return std::move(catalog).take_error();

  const InstalledRegistry registry = load_installed();
  CatalogView view;
  view.account = std::move(catalog->account);
  view.plugins.reserve(catalog->plugins.size());
  for (Plugin& plugin : catalog->plugins) {
    PluginView entry;
    if (auto found = registry.find(plugin.slug); found != registry.end()) {
      entry.installed = found->second;
    }
    entry.state = plugin_state(plugin.latest, entry.installed);
    entry.slug = std::move(plugin.slug);
    entry.name = std::move(plugin.name);
    entry.product = std::move(plugin.product);
    entry.latest = std::move(plugin.latest);
    entry.is_free = plugin.is_free;
    view.plugins.push_back(std::move(entry));
  }
  view.vst3_dir = path_text(vst3_dir());
  return view;
}

}  // namespace veld
