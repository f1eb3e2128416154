#include "hub/records.h"

#include <gtest/gtest.h>

namespace veld {
namespace {

struct DecodeCase {
  const char* label;
  const char* body;
  const char* error;  // nullptr: decodes; otherwise the reader's exact description
};

class PluginDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(PluginDecoding, AcceptsOrDescribesTheFault) {
  const DecodeCase& c = GetParam();
  Result<Plugin> r = decode_body<Plugin>(c.body, decode_plugin);
  if (c.error) {
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error(), c.error);
  } else {
    EXPECT_TRUE(r.ok()) << r.error();
  }
}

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
        DecodeCase{"duplicate_inside_latest",
                   R"({"slug":"a","name":"A","product":"P","latest":{"version":"1","version":"2"}})",
                   "duplicate field `version`"},
        DecodeCase{"number_as_text", R"({"slug":5,"name":"A","product":"P"})",
                   "invalid type: integer `5`, expected a string"},
        DecodeCase{"null_as_text", R"({"slug":null,"name":"A","product":"P"})",
                   "invalid type: null, expected a string"},
        DecodeCase{"null_as_boolean", R"({"slug":"a","name":"A","product":"P","is_free":null})",
                   "invalid type: null, expected a boolean"},
        DecodeCase{"string_as_boolean",
                   R"({"slug":"a","name":"A","product":"P","is_free":"true"})",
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
        DecodeCase{"size_beyond_64_bits",
                   R"({"slug":"a","name":"A","product":"P","latest":{"version":"1","size":18446744073709551616}})",
                   "invalid type: floating point `18446744073709551616`, expected u64"},
        DecodeCase{"largest_size",
                   R"({"slug":"a","name":"A","product":"P","latest":{"version":"1","size":18446744073709551615}})",
                   nullptr},
        DecodeCase{"latest_not_object", R"({"slug":"a","name":"A","product":"P","latest":[]})",
                   "invalid type: sequence, expected struct Latest"},
        DecodeCase{"not_an_object", R"(["a"])", "invalid type: sequence, expected struct Plugin"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RecordDecoding, MalformedBodiesFailWithTheParserText) {
  for (const char* body : {"", "{", R"({"slug":"a"} {})", "nul", "{\"a\":\"\xff\"}"}) {
    EXPECT_FALSE(decode_body<Plugin>(body, decode_plugin).ok()) << body;
  }
  std::string deep(100000, '[');
  EXPECT_FALSE(decode_body<Plugin>(deep, decode_plugin).ok());
}

TEST(RecordDecoding, DefaultsAreFilledAndWrittenBackInOrder) {
  Result<Plugin> absent = decode_body<Plugin>(R"({"product":"P","name":"A","slug":"a"})",
                                              decode_plugin);
  Result<Plugin> null_latest = decode_body<Plugin>(
      R"({"slug":"a","name":"A","product":"P","latest":null})", decode_plugin);
  ASSERT_TRUE(absent.ok() && null_latest.ok());
  EXPECT_EQ(*absent, *null_latest);
  EXPECT_EQ(to_json(*absent).dump(),
            R"({"slug":"a","name":"A","product":"P","latest":null,"is_free":false})");

  Result<Plugin> with_latest = decode_body<Plugin>(
      R"({"is_free":true,"latest":{"download_url":"u","version":"1.2"},"slug":"s","name":"N","product":"P"})",
      decode_plugin);
  ASSERT_TRUE(with_latest.ok());
  EXPECT_EQ(to_json(*with_latest).dump(),
            R"({"slug":"s","name":"N","product":"P","latest":{"version":"1.2","size":0,)"
            R"("sha256":"","release_notes":"","min_os":"","download_url":"u"},"is_free":true})");
}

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
  EXPECT_TRUE(decode_body<CatalogResp>(R"({"account":{"email":"e"},"plugins":[]})",
                                       decode_catalog_resp)
                  .ok());
  // One bad plug-in spoils the whole answer.
  EXPECT_EQ(decode_body<CatalogResp>(
                R"({"account":{"email":"e"},"plugins":[{"slug":"a","name":"A","product":"P","latest":{"version":"1","size":-1}}]})",
                decode_catalog_resp)
                .error(),
            "invalid value: integer `-1`, expected u64");

  const char* full =
      R"({"version":"0.3.0","notes":"n","download_url":"https://d","sha256":"h","published_at":"p"})";
  Result<UpdateInfo> update = decode_body<UpdateInfo>(full, decode_update_info);
  ASSERT_TRUE(update.ok());
  EXPECT_EQ(to_json(*update).dump(), full);
  for (const char* key : {"version", "notes", "download_url", "sha256", "published_at"}) {
    Result<json::Value> v = json::parse(full);
    ASSERT_TRUE(v.ok());
    std::erase_if(v->members, [&](const json::Member& m) { return m.key == key; });
    EXPECT_EQ(decode_update_info(*v).error(), "missing field `" + std::string(key) + "`");
  }
}

TEST(RecordWriting, ViewsWriteNullsAndEscapes) {
  PluginView view{"s", "Name \"q\"", "P", std::nullopt, std::nullopt, "unavailable", false};
  CatalogView catalog{{"e", "D"}, {view}, "/home/ü/VST3"};
  EXPECT_EQ(to_json(catalog).dump(),
            R"({"account":{"email":"e","display_name":"D"},"plugins":[{"slug":"s",)"
            R"("name":"Name \"q\"","product":"P","latest":null,"installed":null,)"
            R"("state":"unavailable","is_free":false}],"vst3_dir":"/home/ü/VST3"})");
}

}  // namespace
}  // namespace veld
