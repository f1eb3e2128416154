// The last catalog the Hub sent, kept in the data folder (catalog.json, mode 0600) so that the
// page can still show it while the Hub cannot be reached. It belongs to the session that
// fetched it and goes with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "hub/records.h"
#include "install/folders.h"
#include "platform/secret_store.h"

namespace veld {

struct KeptCatalog {
  std::string fetched_at;  // RFC 3339, UTC, whole seconds: "2026-01-31T09:05:00Z"
  CatalogResp catalog;
};

// Nothing when there is no kept catalog or its file is damaged in any way.
std::optional<KeptCatalog> load_kept_catalog(const Folders& folders);

// Keeps catalog as fetched now with token, unless token is no longer the stored one: a
// sign-out or a new sign-in that overtook the request leaves nothing of the old session behind.
Status keep_catalog(const Folders& folders, SecretStore& secrets, std::string_view token,
                    const CatalogResp& catalog);

// Deletes the kept catalog. Creates nothing when there is no data folder.
Status forget_kept_catalog(const Folders& folders);

// catalog.json's written form: compact, "fetched_at" and then the CatalogResp's members.
std::string kept_catalog_text(const KeptCatalog& kept);

// The present time as RFC 3339 text in UTC, whole seconds.
std::string utc_now_text();

}  // namespace veld
