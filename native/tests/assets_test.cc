/*
 * Checks the page files built into the program and the app's fixed settings. Each expected asset
 * is found by its exact path, decodes to the same bytes as its source file, and takes less room
 * stored. Near-miss paths find nothing, and damaged or mis-sized data gives an error instead of
 * output. The window and identity settings must hold their fixed values.
 */
#include <gtest/gtest.h>

#include "app/assets.h"
#include "app/config.h"
#include "support/temp_dir.h"

namespace veld {
namespace {

TEST(EmbeddedAssets, HoldThePageFilesCompressed) {
  const std::pair<const char*, const char*> expected[] = {{"/index.html", "text/html"},
                                                          {"/main.js", "text/javascript"},
                                                          {"/styles.css", "text/css"},
                                                          {"/veld-logo.svg", "image/svg+xml"}};
  ASSERT_EQ(kEmbeddedAssets.assets.size(), std::size(expected));
  std::size_t stored = 0, original = 0;
  for (const auto& [path, type] : expected) {
    const Asset* asset = find_asset(kEmbeddedAssets, path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->content_type, type);
    Result<std::string> bytes = asset_bytes(*asset);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(*bytes, test::read_file(std::string(PAGE_DIR) + path)) << path;
    stored += asset->brotli.size();
    original += bytes->size();
  }
  // The stored Brotli data must total under half the decoded size: 40 stored bytes against 100
  // decoded pass, but 50 against 100 fail.
  EXPECT_LT(stored * 2, original);
}

TEST(EmbeddedAssets, PathsAreMatchedExactlyNeverMappedToFiles) {
  // Each case differs from a real path only by letter case, a slash, a space, a climb or a prefix,
  // and none may be resolved to a file on disk.
  for (const char* path : {"", "/", "index.html", "/Index.html", "/index.html/", "/../src/main.js",
                           "/src/main.js", "/main.js ", "//main.js"}) {
    EXPECT_EQ(find_asset(kEmbeddedAssets, path), nullptr) << path;
  }
}

TEST(EmbeddedAssets, CorruptDataIsAnErrorNotGarbage) {
  const Asset* real = find_asset(kEmbeddedAssets, "/main.js");
  ASSERT_NE(real, nullptr);
  // Both copies keep the real path, so the error text names /main.js. One loses half its
  // compressed bytes, and the other claims one byte more than its data decodes to.
  Asset truncated = *real;
  truncated.brotli = real->brotli.first(real->brotli.size() / 2);
  Asset wrong_size = *real;
  wrong_size.size = real->size + 1;
  for (const Asset& asset : {truncated, wrong_size}) {
    Result<std::string> bytes = asset_bytes(asset);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), "embedded asset /main.js is corrupt");
  }
}

TEST(AppConfig, Values) {
  const AppConfig& config = app_config();
  EXPECT_EQ(config.identity.product_name, "VELD Hub");
  EXPECT_EQ(config.identity.version, VELD_VERSION);  // the one in CMakeLists.txt
  EXPECT_EQ(config.identity.identifier, "com.tarnwick.veldhub");
  EXPECT_EQ(config.window.label, "main");
  EXPECT_EQ(config.window.title, "VELD Hub");
  EXPECT_EQ(config.window.inner_size, (Size{900, 660}));
  EXPECT_EQ(config.window.min_inner_size, (Size{760, 560}));
  EXPECT_NE(find_asset(config.assets, config.window.start_page), nullptr);
  // A 32 by 32 icon with four bytes per pixel.
  EXPECT_EQ(config.window_icon.rgba.size(), 32u * 32u * 4u);
}

}  // namespace
}  // namespace veld
