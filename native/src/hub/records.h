// The records exchanged with the Hub service and the page, their strict decoding and
// their written form (compact, members in the order listed here, every member present).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/result.h"

namespace veld {

using Json = nlohmann::ordered_json;

struct Account {
  std::string email;
  std::string display_name;
  bool operator==(const Account&) const = default;
};

struct LoginResp {
  std::string token;
  std::string email;
  std::string display_name;
};

struct Latest {
  std::string version;
  std::uint64_t size = 0;
  std::string sha256;
  std::string release_notes;
  std::string min_os;
  std::string download_url;
  bool operator==(const Latest&) const = default;
};

struct Plugin {
  std::string slug;
  std::string name;
  std::string product;
  std::optional<Latest> latest;
  bool is_free = false;
  bool operator==(const Plugin&) const = default;
};

struct CatalogResp {
  Account account;
  // Grows without moving what it holds, so a long list never needs room for itself twice.
  std::deque<Plugin> plugins;
};

struct UpdateInfo {
  std::string version;
  std::string notes;
  std::string download_url;
  std::string sha256;
  std::string published_at;
  bool operator==(const UpdateInfo&) const = default;
};

// Decoding from a parsed value; the error is the reader's description of the fault,
// e.g. "missing field `product`" or "invalid type: null, expected a string".
Result<Account> decode_account(const json::Value& v);
Result<LoginResp> decode_login_resp(const json::Value& v);
Result<Latest> decode_latest(const json::Value& v);
Result<Plugin> decode_plugin(const json::Value& v);
Result<CatalogResp> decode_catalog_resp(const json::Value& v);
Result<UpdateInfo> decode_update_info(const json::Value& v);

// Decoding a whole response body: exactly one JSON value that is the record. Members the
// record ignores are never built, and a catalog's plug-ins are decoded one at a time as the
// parser reaches them, so memory stays near the size of the body whatever it holds.
// Defined for the six records read from the Hub service.
template <class T>
Result<T> decode_body(std::string_view body, Result<T> (*decode)(const json::Value&));

template <>
Result<CatalogResp> decode_body(std::string_view body,
                                Result<CatalogResp> (*decode)(const json::Value&));

Json to_json(const Account& r);
Json to_json(const Latest& r);
Json to_json(const Plugin& r);
Json to_json(const UpdateInfo& r);

}  // namespace veld
