// What removal needs to know of each plug-in this application installed: its name and the
// product that names its bundle. installed.json holds versions only and keeps its format, so
// this lives beside it, in bundles.json, and lets a plug-in be listed and removed while the
// Hub cannot be reached.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "install/folders.h"

namespace veld {

struct BundleRecord {
  std::string name;
  std::string product;
  bool operator==(const BundleRecord&) const = default;
};

// slug -> record, ordered by the keys' bytes.
using BundleRecords = std::map<std::string, BundleRecord>;

// Never fails: a missing or damaged file reads as no records.
BundleRecords load_bundles(const Folders& folders);

// Sets the slug's record, as an install that has just put the bundle in place knows it.
Status remember_bundle(const Folders& folders, std::string_view slug, const BundleRecord& record);
// Adds the records of slugs that have none yet, keeping every record already there (an
// install's own record knows best); writes nothing when nothing is missing.
Status fill_in_bundles(const Folders& folders, const BundleRecords& records);
Status forget_bundle(const Folders& folders, std::string_view slug);

// bundles.json's written form: compact, keys in order, members "name" then "product".
std::string bundles_text(const BundleRecords& records);

}  // namespace veld
