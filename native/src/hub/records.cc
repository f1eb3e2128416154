/*
 * Turns Hub answer bodies into records and records back into JSON. decode_body parses a body
 * against a Shape that names only the members the record's decoder reads, then hands the tree to a
 * decoder such as decode_plugin. Each decoder lists its fields for read_object, which walks the
 * object, checks types, repeats and required members, and writes each value into the record
 * through a small reader lambda. The catalog is parsed differently: its plug-ins are decoded one
 * at a time while the body is parsed, so the full list is never held in the tree. The to_json
 * overloads write the records back out, with an absent latest written as null.
 */
#include "hub/records.h"

#include <functional>
#include <initializer_list>

namespace veld {
namespace {

using Kind = json::Value::Kind;

// Every type error reads "invalid type: {description of the value}, expected {expected}", and
// nested decoders pass it up unchanged.
Error invalid_type(const json::Value& v, std::string_view expected) {
  return fail("invalid type: " + json::describe(v) + ", expected " + std::string(expected));
}

Status read_text(const json::Value& v, std::string& out) {
  if (v.kind != Kind::string) return invalid_type(v, "a string");
  out = v.text;
  return {};
}

Status read_bool(const json::Value& v, bool& out) {
  if (v.kind != Kind::boolean) return invalid_type(v, "a boolean");
  out = v.boolean;
  return {};
}

// A negative integer is reported as an invalid value rather than an invalid type, so -1 says it is
// out of range for u64, while "1" (a string) says it has the wrong type.
Status read_u64(const json::Value& v, std::uint64_t& out) {
  if (v.kind == Kind::negative)
    return fail("invalid value: " + json::describe(v) + ", expected u64");
  if (v.kind != Kind::unsigned_integer) return invalid_type(v, "u64");
  out = v.unsigned_integer;
  return {};
}

// On failure, out is left untouched and the inner decoder's error is returned as it stands, so an
// error inside a nested record reads the same as it would at the top level.
template <class T>
Status read_record(const json::Value& v, T& out, Result<T> (*decode)(const json::Value&)) {
  Result<T> r = decode(v);
  if (!r) return std::move(r).take_error();
  out = std::move(*r);
  return {};
}

// required is checked only after all members have been read. read writes straight into the record
// being built, so a Field holds no state of its own.
struct Field {
  std::string_view key;
  bool required;
  std::function<Status(const json::Value&)> read;
};

// Reads the listed members of an object in document order, so that the first repeated
// or ill-typed member is the one reported; then reports the first missing required one.
// Members not listed are ignored whatever they hold.
Status read_object(const json::Value& v, std::string_view record,
                   std::initializer_list<Field> fields) {
  if (!v.is_object()) return invalid_type(v, "struct " + std::string(record));
  // seen is indexed by each field's position in the list, and the inner loop counts i alongside
  // it.
  std::vector<bool> seen(fields.size(), false);
  for (const json::Member& m : v.members) {
    std::size_t i = 0;
    for (const Field& f : fields) {
      if (f.key == m.key) {
        // With {"email":"a","email":"b"}, the second email fails with "duplicate field `email`"
        // and is never read.
        if (seen[i]) return fail("duplicate field `" + m.key + "`");
        seen[i] = true;
        // The first failed read ends the walk, so later members go unchecked and a missing
        // required field is not reported.
        if (Status s = f.read(m.value); !s) return s;
        break;
      }
      ++i;
    }
  }
  // A second pass in list order, so when several required fields are absent, the first one listed
  // is named.
  std::size_t i = 0;
  for (const Field& f : fields) {
    if (f.required && !seen[i]) return fail("missing field `" + std::string(f.key) + "`");
    ++i;
  }
  return {};
}

// The lambda holds a reference to out, so it must not outlive the record. Every use passes it to
// read_object within the same statement.
auto text(std::string& out) {
  return [&out](const json::Value& v) { return read_text(v, out); };
}

// What each decoder below reads, so that a body is parsed into no more than that.
using Shape = json::Shape;
// kPluginShape nests kLatestShape, so the members of a plug-in's latest object are also parsed
// only as far as decode_latest needs them.
const Shape* const kScalar = &json::kScalarShape;  // texts, integers and booleans
const Shape kAccountShape = Shape::object({{"email", kScalar}, {"display_name", kScalar}});
const Shape kLoginRespShape =
    Shape::object({{"token", kScalar}, {"email", kScalar}, {"display_name", kScalar}});
const Shape kLatestShape = Shape::object({{"version", kScalar},
                                          {"size", kScalar},
                                          {"sha256", kScalar},
                                          {"release_notes", kScalar},
                                          {"min_os", kScalar},
                                          {"download_url", kScalar}});
const Shape kPluginShape = Shape::object({{"slug", kScalar},
                                          {"name", kScalar},
                                          {"product", kScalar},
                                          {"latest", &kLatestShape},
                                          {"is_free", kScalar}});
const Shape kUpdateInfoShape = Shape::object({{"version", kScalar},
                                              {"notes", kScalar},
                                              {"download_url", kScalar},
                                              {"sha256", kScalar},
                                              {"published_at", kScalar}});

// Only the five record types below have a shape. CatalogResp needs none, because its decode_body
// is a separate specialization that builds its own shape.
template <class T>
const Shape& shape_of();
template <>
const Shape& shape_of<Account>() {
  return kAccountShape;
}
template <>
const Shape& shape_of<LoginResp>() {
  return kLoginRespShape;
}
template <>
const Shape& shape_of<Latest>() {
  return kLatestShape;
}
template <>
const Shape& shape_of<Plugin>() {
  return kPluginShape;
}
template <>
const Shape& shape_of<UpdateInfo>() {
  return kUpdateInfoShape;
}

}  // namespace

template <class T>
Result<T> decode_body(std::string_view body, Result<T> (*decode)(const json::Value&)) {
  // The body is parsed into no more than the shape allows, then the record's decoder judges the
  // resulting tree.
  Result<json::Value> value = json::parse(body, shape_of<T>());
  if (!value) return std::move(value).take_error();
  return decode(*value);
}

// The template's body is defined only in this file, so other files can call decode_body only for
// these instantiated types and for the CatalogResp specialization.
template Result<Account> decode_body(std::string_view, Result<Account> (*)(const json::Value&));
template Result<LoginResp> decode_body(std::string_view, Result<LoginResp> (*)(const json::Value&));
template Result<Latest> decode_body(std::string_view, Result<Latest> (*)(const json::Value&));
template Result<Plugin> decode_body(std::string_view, Result<Plugin> (*)(const json::Value&));
template Result<UpdateInfo> decode_body(std::string_view,
                                        Result<UpdateInfo> (*)(const json::Value&));

template <>
Result<CatalogResp> decode_body(std::string_view body,
                                Result<CatalogResp> (*decode)(const json::Value&)) {
  // The plug-ins leave the tree one by one as records; what remains of the catalog (the
  // account and the now empty list) is judged by the usual decoder, and the records join it.
  std::deque<Plugin> plugins;
  // A plug-in that fails to decode ends the parse with that plug-in's own error, so the first bad
  // entry in document order is the one reported.
  const Shape plugins_shape = Shape::array(kPluginShape, [&plugins](json::Value&& item) -> Status {
    Result<Plugin> plugin = decode_plugin(item);
    if (!plugin) return std::move(plugin).take_error();
    plugins.push_back(std::move(*plugin));
    return {};
  });
  const Shape catalog_shape =
      Shape::object({{"account", &kAccountShape}, {"plugins", &plugins_shape}});
  Result<json::Value> value = json::parse(body, catalog_shape);
  if (!value) return std::move(value).take_error();
  // The records are attached only after decode succeeds, because decode_catalog_resp clears
  // r.plugins while it reads the list.
  Result<CatalogResp> catalog = decode(*value);
  if (!catalog) return catalog;
  catalog->plugins = std::move(plugins);
  return catalog;
}

Result<Account> decode_account(const json::Value& v) {
  Account r;
  Status s =
      read_object(v, "Account",
                  {{"email", true, text(r.email)}, {"display_name", false, text(r.display_name)}});
  if (!s) return std::move(s).take_error();
  return r;
}

Result<LoginResp> decode_login_resp(const json::Value& v) {
  LoginResp r;
  Status s = read_object(v, "LoginResp",
                         {{"token", true, text(r.token)},
                          {"email", true, text(r.email)},
                          {"display_name", false, text(r.display_name)}});
  if (!s) return std::move(s).take_error();
  return r;
}

Result<Latest> decode_latest(const json::Value& v) {
  Latest r;
  Status s =
      read_object(v, "Latest",
                  {{"version", true, text(r.version)},
                   {"size", false, [&](const json::Value& m) { return read_u64(m, r.size); }},
                   {"sha256", false, text(r.sha256)},
                   {"release_notes", false, text(r.release_notes)},
                   {"min_os", false, text(r.min_os)},
                   {"download_url", false, text(r.download_url)}});
  if (!s) return std::move(s).take_error();
  return r;
}

Result<Plugin> decode_plugin(const json::Value& v) {
  Plugin r;
  Status s = read_object(
      v, "Plugin",
      {{"slug", true, text(r.slug)},
       {"name", true, text(r.name)},
       {"product", true, text(r.product)},
       {"latest", false,
        [&](const json::Value& m) -> Status {
          // An explicit null clears latest, so a plug-in with "latest": null is not made to fail
          // through decode_latest.
          if (m.kind == Kind::null) {
            r.latest.reset();
            return {};
          }
          Latest latest;
          if (Status inner = read_record(m, latest, decode_latest); !inner) return inner;
          r.latest = std::move(latest);
          return {};
        }},
       {"is_free", false, [&](const json::Value& m) { return read_bool(m, r.is_free); }}});
  if (!s) return std::move(s).take_error();
  return r;
}

Result<CatalogResp> decode_catalog_resp(const json::Value& v) {
  CatalogResp r;
  Status s = read_object(
      v, "CatalogResp",
      {{"account", true,
        [&](const json::Value& m) { return read_record(m, r.account, decode_account); }},
       {"plugins", true, [&](const json::Value& m) -> Status {
          // A non-array value fails with "invalid type: ..., expected a sequence". On the catalog
          // path this loop sees the already emptied list.
          if (m.kind != Kind::array) return invalid_type(m, "a sequence");
          r.plugins.clear();
          for (const json::Value& item : m.items) {
            Plugin p;
            if (Status inner = read_record(item, p, decode_plugin); !inner) return inner;
            r.plugins.push_back(std::move(p));
          }
          return {};
        }}});
  if (!s) return std::move(s).take_error();
  return r;
}

Result<UpdateInfo> decode_update_info(const json::Value& v) {
  UpdateInfo r;
  // Unlike the other records, all five members are required here, so an update answer missing any
  // one of them fails to decode.
  Status s = read_object(v, "UpdateInfo",
                         {{"version", true, text(r.version)},
                          {"notes", true, text(r.notes)},
                          {"download_url", true, text(r.download_url)},
                          {"sha256", true, text(r.sha256)},
                          {"published_at", true, text(r.published_at)}});
  if (!s) return std::move(s).take_error();
  return r;
}

// The keys match the ones the decoders read, so the output of these writers can be decoded again
// into the same records.
Json to_json(const Account& r) {
  return Json{{"email", r.email}, {"display_name", r.display_name}};
}

Json to_json(const Latest& r) {
  return Json{{"version", r.version}, {"size", r.size},
              {"sha256", r.sha256},   {"release_notes", r.release_notes},
              {"min_os", r.min_os},   {"download_url", r.download_url}};
}

// A plug-in without latest is written as null, which decode_plugin accepts when the JSON is read
// back.
static Json optional_latest(const std::optional<Latest>& latest) {
  return latest ? to_json(*latest) : Json(nullptr);
}

Json to_json(const Plugin& r) {
  return Json{{"slug", r.slug},
              {"name", r.name},
              {"product", r.product},
              {"latest", optional_latest(r.latest)},
              {"is_free", r.is_free}};
}

Json to_json(const UpdateInfo& r) {
  return Json{{"version", r.version},
              {"notes", r.notes},
              {"download_url", r.download_url},
              {"sha256", r.sha256},
              {"published_at", r.published_at}};
}

}  // namespace veld
