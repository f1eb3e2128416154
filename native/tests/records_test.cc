/*
 * Tests that decode_body turns response bodies into Plugin, Account, LoginResp, CatalogResp and
 * UpdateInfo records. The decoders accept unknown members and fill defaults, and they report each
 * fault with an exact description such as "missing field `product`". It also tests json::parse
 * with a Shape. A shape keeps only the members and items it names, but the parser still reads and
 * checks everything else. An array shape can take a callback that receives each item as it is
 * parsed and can stop the parse. The last test checks that decode_body gives the same record or
 * error text as parsing the whole document and then decoding it.
 */
#include "hub/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veld {
namespace {

// One row of the parameterised suite. The label becomes the test name through the lambda at the
// end of the instantiation, so it must hold only letters, digits and underscores.
struct DecodeCase {
  const char* label;
  const char* body;
  const char* error;  // nullptr: decodes; otherwise the reader's exact description
};

class PluginDecoding : public testing::TestWithParam<DecodeCase> {};

// The error text is compared exactly, so the reader's wording is part of what these cases fix.
// ASSERT_FALSE stops the case before r.error() is read if a body decodes when it should not.
TEST_P(PluginDecoding, AcceptsOrDescribesTheFault) {
  const DecodeCase& c = GetParam();
  Result<Plugin> r = decode_body<Plugin>(c.body, decode_plugin);
  if (c.error) {
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error(), c.error);
  } else {
    // gtest evaluates the streamed r.error() only when the expectation fails, so it is only read
    // from a failed result.
    EXPECT_TRUE(r.ok()) << r.error();
  }
}

// Duplicate unknown members ("extra" twice) are accepted, but a duplicated known field is
// rejected. -0 is described as integer `0` and still refused as a size. 18446744073709551615, the
// largest u64, decodes, while one more is read as floating point and refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginDecoding,
    testing::Values(
        DecodeCase{"minimal", R"({"slug":"a","name":"A","product":"P"})", nullptr},
        DecodeCase{"unknown_members_anywhere",
                   R"({"slug":"a","name":"A","product":"P","x":[1,{"y":null}],
                      "latest":{"version":"1","extra":{"z":1},"extra":2}})",
                   nullptr},
        DecodeCase{"whitespace_around", " \n{\"slug\":\"a\",\"name\":\"A\",\"product\":\"P\"}\t ",
                   nullptr},
        DecodeCase{"missing_product", R"({"slug":"a","name":"A"})", "missing field `product`"},
        DecodeCase{"duplicate_slug", R"({"slug":"a","slug":"b","name":"A","product":"P"})",
                   "duplicate field `slug`"},
        DecodeCase{
            "duplicate_inside_latest",
            R"({"slug":"a","name":"A","product":"P","latest":{"version":"1","version":"2"}})",
            "duplicate field `version`"},
        DecodeCase{"number_as_text", R"({"slug":5,"name":"A","product":"P"})",
                   "invalid type: integer `5`, expected a string"},
        DecodeCase{"null_as_text", R"({"slug":null,"name":"A","product":"P"})",
                   "invalid type: null, expected a string"},
        DecodeCase{"null_as_boolean", R"({"slug":"a","name":"A","product":"P","is_free":null})",
                   "invalid type: null, expected a boolean"},
        DecodeCase{"string_as_boolean", R"({"slug":"a","name":"A","product":"P","is_free":"true"})",
                   "invalid type: string \"true\", expected a boolean"},
        DecodeCase{"negative_size",
                   R"({"slug":"a","name":"A","product":"P","latest":{"version":"1","size":-1}})",
                   "invalid value: integer `-1`, expected u64"},
        DecodeCase{"negative_zero_size",
                   R"({"slug":"a","name":"A","product":"P","latest":{"version":"1","size":-0}})",
                   "invalid value: integer `0`, expected u64"},
        DecodeCase{"fraction_size",
                   R"({"slug":"a","name":"A","product":"P","latest":{"version":"1","size":1.5}})",
                   "invalid type: floating point `1.5`, expected u64"},
        DecodeCase{"exponent_size",
                   R"({"slug":"a","name":"A","product":"P","latest":{"version":"1","size":1e3}})",
                   "invalid type: floating point `1e3`, expected u64"},
        DecodeCase{"string_size",
                   R"({"slug":"a","name":"A","product":"P","latest":{"version":"1","size":"5"}})",
                   "invalid type: string \"5\", expected u64"},
        DecodeCase{
            "size_beyond_64_bits",
            R"({"slug":"a","name":"A","product":"P","latest":{"version":"1","size":18446744073709551616}})",
            "invalid type: floating point `18446744073709551616`, expected u64"},
        DecodeCase{
            "largest_size",
            R"({"slug":"a","name":"A","product":"P","latest":{"version":"1","size":18446744073709551615}})",
            nullptr},
        DecodeCase{"latest_not_object", R"({"slug":"a","name":"A","product":"P","latest":[]})",
                   "invalid type: sequence, expected struct Latest"},
        DecodeCase{"not_an_object", R"(["a"])", "invalid type: sequence, expected struct Plugin"}),
    [](const auto& info) { return std::string(info.param.label); });

// The bodies are empty, an unclosed object, a complete object followed by more text, a cut-off
// literal, and a stray high byte inside a string. Each must fail before any record field is looked
// at.
TEST(RecordDecoding, MalformedBodiesFailWithTheParserText) {
  for (const char* body : {"", "{", R"({"slug":"a"} {})", "nul", "{\"a\":\"\xff\"}"}) {
    EXPECT_FALSE(decode_body<Plugin>(body, decode_plugin).ok()) << body;
  }
  // 100000 open brackets must end in an error, so nesting is bounded while a body is being parsed,
  // not only after it.
  std::string deep(100000, '[');
  EXPECT_FALSE(decode_body<Plugin>(deep, decode_plugin).ok());
}

// A missing latest and "latest":null decode to equal records. to_json writes fields in a fixed
// order (slug, name, product, latest, is_free) whatever order the input used, and it writes
// is_free's default false.
TEST(RecordDecoding, DefaultsAreFilledAndWrittenBackInOrder) {
  Result<Plugin> absent =
      decode_body<Plugin>(R"({"product":"P","name":"A","slug":"a"})", decode_plugin);
  Result<Plugin> null_latest =
      decode_body<Plugin>(R"({"slug":"a","name":"A","product":"P","latest":null})", decode_plugin);
  ASSERT_TRUE(absent.ok() && null_latest.ok());
  EXPECT_EQ(*absent, *null_latest);
  EXPECT_EQ(to_json(*absent).dump(),
            R"({"slug":"a","name":"A","product":"P","latest":null,"is_free":false})");

  // A latest that gives only version and download_url gets size 0 and empty sha256, release_notes
  // and min_os. They are written in fixed order with download_url last, even though it came first
  // in the input.
  Result<Plugin> with_latest = decode_body<Plugin>(
      R"({"is_free":true,"latest":{"download_url":"u","version":"1.2"},"slug":"s","name":"N","product":"P"})",
      decode_plugin);
  ASSERT_TRUE(with_latest.ok());
  EXPECT_EQ(to_json(*with_latest).dump(),
            R"({"slug":"s","name":"N","product":"P","latest":{"version":"1.2","size":0,)"
            R"("sha256":"","release_notes":"","min_os":"","download_url":"u"},"is_free":true})");
}

// Account fills a missing display_name with an empty string, and LoginResp requires token. A
// CatalogResp with an empty plugins list is valid. The nested plug-in's fault comes through word
// for word as the whole catalog's error.
TEST(RecordDecoding, AccountLoginCatalogAndUpdate) {
  Result<Account> account = decode_body<Account>(R"({"email":"a@b.c"})", decode_account);
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(to_json(*account).dump(), R"({"email":"a@b.c","display_name":""})");

  Result<LoginResp> login =
      decode_body<LoginResp>(R"({"token":"t","email":"e","display_name":"D"})", decode_login_resp);
  ASSERT_TRUE(login.ok());
  EXPECT_EQ(login->token, "t");
  EXPECT_EQ(decode_body<LoginResp>(R"({"email":"e"})", decode_login_resp).error(),
            "missing field `token`");

  Result<CatalogResp> catalog = decode_body<CatalogResp>(
      R"({"account":{"email":"e"},"plugins":[{"slug":"a","name":"A","product":"P"}]})",
      decode_catalog_resp);
  ASSERT_TRUE(catalog.ok());
  EXPECT_EQ(catalog->plugins.size(), 1u);
  EXPECT_TRUE(
      decode_body<CatalogResp>(R"({"account":{"email":"e"},"plugins":[]})", decode_catalog_resp)
          .ok());
  // One bad plug-in spoils the whole answer.
  EXPECT_EQ(
      decode_body<CatalogResp>(
          R"({"account":{"email":"e"},"plugins":[{"slug":"a","name":"A","product":"P","latest":{"version":"1","size":-1}}]})",
          decode_catalog_resp)
          .error(),
      "invalid value: integer `-1`, expected u64");

  // to_json of a full UpdateInfo must match the input text exactly, so the field order here is the
  // writer's order.
  const char* full =
      R"({"version":"0.3.0","notes":"n","download_url":"https://d","sha256":"h","published_at":"p"})";
  Result<UpdateInfo> update = decode_body<UpdateInfo>(full, decode_update_info);
  ASSERT_TRUE(update.ok());
  EXPECT_EQ(to_json(*update).dump(), full);
  for (const char* key : {"version", "notes", "download_url", "sha256", "published_at"}) {
    // The document is parsed afresh on each pass, so each run removes exactly one key and the
    // other four are present.
    Result<json::Value> v = json::parse(full);
    ASSERT_TRUE(v.ok());
    // decode_update_info is called on the edited value directly. This shows that each of the five
    // fields is required on its own.
    std::erase_if(v->members, [&](const json::Member& m) { return m.key == key; });
    EXPECT_EQ(decode_update_info(*v).error(), "missing field `" + std::string(key) + "`");
  }
}

// A compact rendering of a parsed value, enough to see what a parse kept.
std::string dump(const json::Value& v) {
  using Kind = json::Value::Kind;
  // Containers are rendered recursively with object keys bare and strings in single quotes. Every
  // other kind uses json::describe, which gives texts such as integer `1` and null that the
  // expected strings below rely on.
  switch (v.kind) {
    case Kind::array: {
      std::string out = "[";
      // out.size() > 1 means something already follows the opening bracket, so every item but the
      // first gets a comma before it.
      for (const json::Value& item : v.items) out += (out.size() > 1 ? "," : "") + dump(item);
      return out + "]";
    }
    case Kind::object: {
      std::string out = "{";
      for (const json::Member& m : v.members) {
        out += (out.size() > 1 ? "," : "") + m.key + ":" + dump(m.value);
      }
      return out + "}";
    }
    case Kind::string:
      return "'" + v.text + "'";
    default:
      return json::describe(v);
  }
}

// An object shape lists the members to keep, each with its own shape. kScalarShape keeps a scalar,
// Shape::array keeps items cut to the item shape, and kWholeShape keeps the subtree as it is.
// Members the shape does not name are dropped, and repeated names are all kept in order.
TEST(JsonShape, KeepsOnlyWhatTheShapeAsksFor) {
  using json::Shape;
  const Shape entry = Shape::object({{"k", &json::kScalarShape}});
  const Shape list = Shape::array(entry);
  const Shape shape = Shape::object(
      {{"a", &json::kScalarShape}, {"b", &entry}, {"c", &list}, {"w", &json::kWholeShape}});
  struct Case {
    const char* text;
    const char* kept;
  } cases[] = {
      {R"({"x":{"deep":[1,{"k":2}]},"a":"t","y":[0,0,0]})", "{a:'t'}"},
      // A container where a scalar is due, or the other kind of container, stays empty.
      {R"({"a":[1,[2]],"b":[{"k":1}],"c":{"k":[]}})", "{a:[],b:[],c:{}}"},
      {R"({"b":{"z":1,"k":{"q":1},"k":"v"},"c":[{"k":1,"y":2},3,[4]]})",
       "{b:{k:{},k:'v'},c:[{k:integer `1`},integer `3`,[]]}"},
      {R"({"a":1.50,"a":-0,"a":null})", "{a:floating point `1.50`,a:integer `0`,a:null}"},
      {R"({"w":{"x":[1,{"y":true}]}})", "{w:{x:[integer `1`,{y:boolean `true`}]}}"},
      {R"([{"a":1}])", "[]"},
      {R"("text")", "'text'"},
  };
  for (const Case& c : cases) {
    Result<json::Value> v = json::parse(c.text, shape);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    EXPECT_EQ(dump(*v), c.kept) << c.text;
  }

  // What is dropped is still read to its end: the syntax and the depth limit hold there too.
  std::string deep = R"({"x":)" + std::string(300, '[') + std::string(300, ']') + "}";
  EXPECT_EQ(json::parse(deep, shape).error(), "JSON nested too deeply");
  for (const char* broken : {R"({"x":[1,}})", R"({"x":tru})", R"({"x":"\u12"})", R"({"x":1} 2)"}) {
    EXPECT_FALSE(json::parse(broken, shape).ok()) << broken;
  }
}

TEST(JsonShape, ItemsCanBeTakenOneByOne) {
  using json::Shape;
  const Shape entry = Shape::object({{"k", &json::kScalarShape}});
  std::vector<std::string> taken;
  // The callback receives each item already cut to the item shape and takes it by rvalue. Items it
  // accepts do not stay in the kept array.
  const Shape list = Shape::array(entry, [&taken](json::Value&& item) -> Status {
    taken.push_back(dump(item));
    if (item.kind == json::Value::Kind::string) return fail("no strings here");
    return {};
  });
  const Shape shape = Shape::object({{"list", &list}});

  // The items trace as {"k":1,"z":[9]} to {k:integer `1`}, 2 to integer `2`, and [3] to []. The
  // second "list" is an object where an array is due, so it becomes {} and the callback is not
  // called for it.
  Result<json::Value> v = json::parse(R"({"list":[{"k":1,"z":[9]},2,[3]],"list":{"k":1}})", shape);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(dump(*v), "{list:[],list:{}}");
  EXPECT_EQ(taken, (std::vector<std::string>{"{k:integer `1`}", "integer `2`", "[]"}));

  // A refused item ends the parse with its text, before the rest is read.
  taken.clear();
  // The callback sees 1 and then "s" and refuses it. The trailing comma after 2 is never reached,
  // so the error is the callback's text and not a syntax error.
  EXPECT_EQ(json::parse(R"({"list":[1,"s",2,]})", shape).error(), "no strings here");
  EXPECT_EQ(taken.size(), 2u);
}

// Decoding a body keeps only what a record reads, and a catalog's plug-ins one at a time;
// neither may change what any body decodes to, nor the description of its fault.
template <class T>
void expect_same_as_whole_document(const char* body, Result<T> (*decode)(const json::Value&),
                                   bool (*same)(const T&, const T&)) {
  // streamed goes through decode_body. direct parses the whole document with no shape and then
  // decodes it, which is the reference result.
  Result<T> streamed = decode_body<T>(body, decode);
  Result<json::Value> whole = json::parse(body);
  ASSERT_TRUE(whole.ok()) << body;
  Result<T> direct = decode(*whole);
  // When only one side succeeded, the message prints the error of whichever side failed.
  ASSERT_EQ(streamed.ok(), direct.ok())
      << body << ": " << (streamed.ok() ? direct : streamed).error();
  if (direct.ok()) {
    EXPECT_TRUE(same(*streamed, *direct)) << body;
  } else {
    EXPECT_EQ(streamed.error(), direct.error()) << body;
  }
}

TEST(RecordDecoding, BodiesDecodeAsTheWholeDocumentWould) {
  // The first body hides "plugins" inside "pad" and inside "account", which must not be taken for
  // the catalog's own list. Its plug-ins carry unknown members, including one named "account". The
  // rest cover a plug-in missing fields, a bad slug or latest, duplicated "plugins" or "account",
  // the wrong kinds of container, a missing list, and an array at the root.
  const char* catalogs[] = {
      R"({"pad":[0,0,{"plugins":[1]}],"account":{"email":"e","plugins":[{"slug":1}],"x":[[]]},)"
      R"("plugins":[{"slug":"a","name":"A","product":"P","account":5,"latest":{"version":"1",)"
      R"("size":7,"notes":{"a":[1]},"sha256":"h"},"is_free":true},)"
      R"({"slug":"b","name":"B","product":"Q","latest":null,"z":"\u00e9"}]})",
      R"({"account":{"email":"e"},"plugins":[{"slug":"a","name":"A","product":"P"},{"slug":"a"}]})",
      R"({"account":{"email":"e"},"plugins":[{"slug":[["x"]],"name":"A","product":"P"}]})",
      R"({"account":{"email":"e"},"plugins":[{"slug":"a","name":"A","product":"P","latest":[1]}]})",
      R"({"account":{"email":"e"},"plugins":[],"plugins":[]})",
      R"({"account":{"email":"e"},"plugins":{"0":{}}})",
      R"({"account":{"email":"e"},"plugins":"none"})",
      R"({"account":{"email":"e"}})",
      R"({"account":[{"email":"e"}],"plugins":[]})",
      R"({"account":{"email":"e"},"account":{"email":"f"},"plugins":[]})",
      R"([{"account":{"email":"e"},"plugins":[]}])",
  };
  for (const char* body : catalogs) {
    expect_same_as_whole_document<CatalogResp>(
        body, decode_catalog_resp, [](const CatalogResp& a, const CatalogResp& b) {
          // Records are compared field by field through this lambda.
          return a.account == b.account && a.plugins == b.plugins;
        });
  }
  // These are an unknown object member, notes given as an array, and a duplicated sha256. Each
  // must decode, or fail with the same text, as the whole document would.
  for (
      const char* body : {
          R"({"version":"1","notes":"","download_url":"d","sha256":"s","published_at":"p","x":{}})",
          R"({"version":"1","notes":[""],"download_url":"d","sha256":"s","published_at":"p"})",
          R"({"version":"1","notes":"","download_url":"d","sha256":"s","published_at":"p","sha256":"t"})",
      }) {
    expect_same_as_whole_document<UpdateInfo>(
        body, decode_update_info, [](const UpdateInfo& a, const UpdateInfo& b) { return a == b; });
  }
  // The second body hides a numeric token inside an unknown member. It must not be taken for the
  // real token.
  for (const char* body : {R"({"token":"t","email":"e","display_name":{"n":1}})",
                           R"({"token":"t","x":{"token":1},"email":"e"})"}) {
    expect_same_as_whole_document<LoginResp>(
        body, decode_login_resp, [](const LoginResp& a, const LoginResp& b) {
          return a.token == b.token && a.email == b.email && a.display_name == b.display_name;
        });
  }
}

}  // namespace
}  // namespace veld
