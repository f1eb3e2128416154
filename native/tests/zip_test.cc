/*
 * Tests the Zip reader. Archives made by write_zip are opened with ZipArchive::open, unpacked with
 * extract_all into a TempDir, and the files, modes and links that result are checked. Round trips
 * cover each method and record layout. Hand-patched bytes cover damaged structure, overlapping
 * entries, data in front of the archive and decoder dictionaries that are too large. Refusal cases
 * check that nothing lands outside the root, and archives from outside packers, along with a 7z
 * check of the writer's output, stop the writer and reader from merely agreeing with each other.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <set>

#include "base/utf8.h"
#include "platform/sha256.h"
#include "support/descriptors.h"
#include "support/temp_dir.h"
#include "zip/zip_archive.h"
#include "zip_writer.h"

namespace veld {
namespace {

namespace fs = std::filesystem;

// Compressible text with stretches of noise, so every coder meets both kinds of data.
std::string sample(std::size_t size, unsigned seed = 1) {
  // A fixed seed gives the same sample on every run, so a failure repeats.
  std::mt19937 random(seed);
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    // Each round adds a short text line and up to twenty random bytes; the resize below trims the
    // overshoot to the exact size.
    s += "gain " + std::to_string(random() % 100) + " dB\n";
    for (int i = 0; i < 20 && s.size() < size; ++i) s.push_back(static_cast<char>(random()));
  }
  s.resize(size);
  return s;
}

std::string zip(std::initializer_list<ZipEntry> entries, ZipOptions options = {}) {
  Result<std::string> archive = write_zip(std::vector<ZipEntry>(entries), options);
  // A writer failure is reported here and an empty string is returned, so the test carries on and
  // fails again, visibly, at the reader.
  EXPECT_TRUE(archive.ok()) << archive.error();
  return archive.ok() ? *archive : std::string();
}

Status extract(const std::string& bytes, const fs::path& to) {
  Result<ZipArchive> archive = ZipArchive::open(bytes);
  // take_error moves the open failure into the Status, so callers see the reader's own error text.
  if (!archive) return std::move(archive).take_error();
  return archive->extract_all(to);
}

// Everything under a folder, links not followed, as relative paths.
std::set<std::string> listing(const fs::path& root) {
  std::set<std::string> names;
  // The default iterator does not descend into linked folders, so a link's target never shows up
  // in the listing.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    names.insert(e.path().lexically_relative(root).string());
  }
  return names;
}

unsigned permissions_of(const fs::path& p) {
  struct stat st;
  // lstat reads a link's own mode, and the 07777 mask keeps the set-ID and sticky bits so tests
  // can see them dropped.
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::string read_link(const fs::path& p) {
  std::error_code ec;
  // Any error, such as the path not being a link, gives an empty string.
  return fs::read_symlink(p, ec).string();
}

struct Layout {
  bool data_descriptor;
  bool zip64;
};

TEST(ZipRead, EveryMethodRoundTrips) {
  const std::string data = sample(300'000);
  for (ZipMethod method : {ZipMethod::stored, ZipMethod::deflate, ZipMethod::bzip2, ZipMethod::lzma,
                           ZipMethod::xz, ZipMethod::zstd}) {
    // Three layouts: sizes in the local header, sizes in a data descriptor, and a data descriptor
    // together with Zip64 records.
    for (Layout layout : {Layout{false, false}, Layout{true, false}, Layout{true, true}}) {
      SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(method) << " descriptor "
                                      << layout.data_descriptor << " zip64 " << layout.zip64);
      ZipEntry file = ZipEntry::file("Gain.vst3/Contents/MacOS/Gain", data, 0755, method);
      file.data_descriptor = layout.data_descriptor;
      // An empty entry makes each method's coder handle zero bytes.
      ZipEntry empty = ZipEntry::file("Gain.vst3/Contents/empty", "", 0644, method);
      ZipOptions options;
      options.zip64 = layout.zip64;
      test::TempDir dir;
      Status s = extract(zip({file, empty}, options), dir / "out");
      ASSERT_TRUE(s.ok()) << s.error();
      EXPECT_EQ(test::read_file(dir / "out/Gain.vst3/Contents/MacOS/Gain"), data);
      EXPECT_EQ(permissions_of(dir / "out/Gain.vst3/Contents/MacOS/Gain"), 0755u);
      EXPECT_TRUE(fs::is_regular_file(dir / "out/Gain.vst3/Contents/empty"));
    }
  }
}

// Above the one-shot bound Deflate streams; the data must come out the same.
TEST(ZipRead, LargeDeflateEntryStreams) {
  // The hash comparison keeps a mismatch from printing forty MiB of text.
  std::string data = sample(40 << 20, 7);
  test::TempDir dir;
  Status s = extract(zip({ZipEntry::file("big", data, 0644, ZipMethod::deflate)}), dir / "out");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(sha256_hex(test::read_file(dir / "out/big")), sha256_hex(data));
}

TEST(ZipRead, Deflate64MadeByAnotherArchiver) {
  // FIXTURES is the fixture folder's path; an empty read stops the test before extraction.
  const std::string bytes = test::read_file(fs::path(FIXTURES) / "deflate64.zip");
  ASSERT_FALSE(bytes.empty());
  test::TempDir dir;
  Status s = extract(bytes, dir / "out");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(sha256_hex(test::read_file(dir / "out/long-matches.bin")),
            "39a0e4b15ced2439b1a24193286d3ef138a1e46f442bf0cfa5f19d1866976906");
  std::string notes;
  for (int i = 0; i < 400; ++i) notes += "Deflate64 ";
  EXPECT_EQ(test::read_file(dir / "out/notes.txt"), notes);

  // Damage inside the long entry's data: the decoder or the checksum must catch it.
  Result<ZipArchive> archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive.ok());
  std::string damaged = bytes;
  const ZipArchiveEntry& e = archive->entries()[0];
  // Flips one byte in every 997, from 100 bytes into the data up to its end, so the damage spreads
  // over the whole entry while the headers stay intact.
  for (std::size_t at = e.data_offset + 100; at < e.data_offset + e.compressed_size; at += 997) {
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
  }
  Result<ZipArchive> reopened = ZipArchive::open(damaged);
  // Only entry data was changed, so the archive must still open; it is the read that has to fail.
  ASSERT_TRUE(reopened.ok());
  Result<std::string> read = reopened->read(reopened->entries()[0]);
  ASSERT_FALSE(read.ok());
  // rfind at position 0 tests that the error starts with this prefix.
  EXPECT_EQ(read.error().rfind("i/o error: ", 0), 0u) << read.error();
}

TEST(ZipRead, NamesFoldersLinksAndModes) {
  ZipEntry dos_file = ZipEntry::file("dos.txt", "made on MS-DOS");
  // With no Unix mode the entry looks as if it was made on MS-DOS, so default creation modes
  // apply.
  dos_file.mode.reset();
  ZipEntry backslash_folder = ZipEntry::folder("win\\");
  const std::string bytes = zip({
      ZipEntry::folder("ro/", 0500),
      ZipEntry::file("./a/./b/../c.txt", "c"),
      ZipEntry::file("setuid", "x", 04755),
      ZipEntry::file("ro/readonly", "r", 0444),
      ZipEntry::symlink("abs-link", "/etc/passwd"),
      ZipEntry::symlink("a/up-link", "../setuid"),
      dos_file,
      backslash_folder,
  });
  test::TempDir dir;
  // A fixed umask of 022 makes the expected modes below hold whatever the tester's own mask is; it
  // is put back right after extraction.
  const mode_t mask = umask(022);
  Status s = extract(bytes, dir / "out");
  umask(mask);
  ASSERT_TRUE(s.ok()) << s.error();
  const fs::path out = dir / "out";
  // "./a/./b/../c.txt" must land as a/c.txt with no folder b, and "win\" must become the folder
  // win.
  EXPECT_EQ(listing(out), (std::set<std::string>{"ro", "ro/readonly", "a", "a/c.txt", "setuid",
                                                 "abs-link", "a/up-link", "dos.txt", "win"}));
  EXPECT_EQ(test::read_file(out / "a/c.txt"), "c");
  EXPECT_EQ(permissions_of(out / "setuid"), 0755u) << "set-user-ID is dropped";
  EXPECT_EQ(permissions_of(out / "ro/readonly"), 0444u);
  EXPECT_EQ(permissions_of(out / "ro"), 0755u) << "folders: owner rwx, no other change";
  EXPECT_EQ(permissions_of(out / "dos.txt"), 0644u) << "no Unix mode: created 0666 under the mask";
  // Links are created with their text as stored, even when it is absolute or climbs; the refusal
  // cases judge only paths written through them.
  EXPECT_EQ(read_link(out / "abs-link"), "/etc/passwd");
  EXPECT_EQ(read_link(out / "a/up-link"), "../setuid");
}

// The root is the staging folder's real path, so a link on the way to it is fine.
TEST(ZipRead, RootIsTheRealPath) {
  test::TempDir dir;
  fs::create_directory(dir / "real");
  // The stage path runs through alias, a link to real, and the file must still arrive under real.
  fs::create_directory_symlink(dir / "real", dir / "alias");
  Status s = extract(zip({ZipEntry::file("f", "data")}), dir / "alias/stage");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(test::read_file(dir / "real/stage/f"), "data");
}

struct Refusal {
  const char* what;
  std::vector<ZipEntry> entries;
  std::string error;
};

// Applies one change to a copy of the entry, so a case can alter a single field inline.
ZipEntry with(ZipEntry e, void (*change)(ZipEntry&)) {
  change(e);
  return e;
}

// The name without the UTF-8 flag, as older and many current packers write it.
ZipEntry unflagged(ZipEntry e) {
  e.utf8_name = false;
  return e;
}

ZipEntry with_unicode_path(ZipEntry e, std::string path, bool stale = false) {
  e.unicode_path = std::move(path);
  e.stale_unicode_path = stale;
  return e;
}

// An entry as DOS and Windows packers write a folder: the attribute, no trailing slash.
ZipEntry dos_folder(std::string name) {
  // mode.reset() removes the Unix mode, which leaves the 0x10 attribute as the only folder mark.
  ZipEntry e = ZipEntry::file(std::move(name), "", 0, ZipMethod::stored);
  e.mode.reset();
  e.dos_attributes = 0x10;
  return e;
}

TEST(ZipRead, RefusalsWriteNothingOutsideTheRoot) {
  // Each case must fail with its exact text: escapes by path or by link come first, then failures
  // of data such as the checksum, encryption, method and declared size.
  const std::vector<Refusal> cases = {
      {"parent", {ZipEntry::file("../escaped", "x")}, "invalid Zip archive: Invalid file path"},
      {"absolute", {ZipEntry::file("/tmp/escaped", "x")}, "invalid Zip archive: Invalid file path"},
      {"climb", {ZipEntry::file("a/../../escaped", "x")}, "invalid Zip archive: Invalid file path"},
      {"parent, as a folder with a trailing backslash",
       {ZipEntry::folder("..\\")},
       "invalid Zip archive: Invalid file path"},
      {"nul",
       {ZipEntry::file(std::string("a\0b", 3), "x")},
       "invalid Zip archive: Invalid file path"},
      {"through absolute link",
       {ZipEntry::symlink("l", "/"), ZipEntry::file("l/escaped", "x")},
       "invalid Zip archive: Invalid symlink target path"},
      {"through climbing link",
       {ZipEntry::symlink("l", "a/../.."), ZipEntry::file("l/escaped", "x")},
       "invalid Zip archive: Invalid symlink target path"},
      {"through inner link",
       {ZipEntry::folder("d/"), ZipEntry::symlink("l", "d"), ZipEntry::file("l/f", "x")},
       "invalid Zip archive: Invalid base path"},
      {"link at the final name",
       {ZipEntry::symlink("f", "../sentinel"), ZipEntry::file("f", "overwritten")},
       "invalid Zip archive: Invalid symlink target path"},
      {"inner link at the final name",
       {ZipEntry::file("g", "x"), ZipEntry::symlink("f", "g"), ZipEntry::file("f", "y")},
       "invalid Zip archive: Invalid base path"},
      {"link text not UTF-8",
       {ZipEntry::symlink("l", "\xff\xfe")},
       "invalid Zip archive: Invalid UTF-8 as symlink target"},
      {"climb, in code page 437",
       {unflagged(ZipEntry::file("\x82/../../escaped", "x"))},
       "invalid Zip archive: Invalid file path"},
      {"climb, in the Unicode path field",
       {with_unicode_path(unflagged(ZipEntry::file("safe", "x")), "../escaped")},
       "invalid Zip archive: Invalid file path"},
      {"absolute, in the Unicode path field",
       {with_unicode_path(unflagged(ZipEntry::file("safe", "x")), "/tmp/escaped")},
       "invalid Zip archive: Invalid file path"},
      {"climb, as a DOS folder", {dos_folder("..")}, "invalid Zip archive: Invalid file path"},
      {"bad checksum",
       {with(ZipEntry::file("f", sample(5000)), [](ZipEntry& e) { e.bad_crc = true; })},
       "i/o error: Invalid checksum"},
      {"encrypted",
       {with(ZipEntry::file("f", "x"), [](ZipEntry& e) { e.encrypted = true; })},
       "unsupported Zip archive: Password required to decrypt file"},
      {"implode",
       {with(ZipEntry::file("f", "x"), [](ZipEntry& e) { e.raw_method = 6; })},
       "unsupported Zip archive: Compression method not supported"},
      {"claims more than it holds",
       {with(ZipEntry::file("f", sample(5000)), [](ZipEntry& e) { e.declared_size = 6000; })},
       "i/o error: decompressed data is smaller than the entry's recorded size"},
      {"holds more than it claims",
       {with(ZipEntry::file("f", sample(5000)), [](ZipEntry& e) { e.declared_size = 4000; })},
       "i/o error: decompressed data is larger than the entry's recorded size"},
      {"holds more than it claims, streamed",
       {with(ZipEntry::file("f", sample(5000), 0644, ZipMethod::zstd),
             [](ZipEntry& e) { e.declared_size = 10; })},
       "i/o error: decompressed data is larger than the entry's recorded size"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder, so a partial extraction in one case cannot affect the next.
    test::TempDir dir;
    // The sentinel sits beside the stage as the target that the link cases aim at with
    // ../sentinel; it must keep both its content and its mode.
    test::write_file(dir / "sentinel", "keep");
    Result<std::string> bytes = write_zip(c.entries);
    ASSERT_TRUE(bytes.ok());
    Status s = extract(*bytes, dir / "stage");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
    EXPECT_EQ(test::read_file(dir / "sentinel"), "keep");
    // The sentinel's mode is compared with the stage folder's mode without its execute bits, since
    // both were made under the same umask; a chmod reaching it through a link would show here.
    EXPECT_EQ(permissions_of(dir / "sentinel"), permissions_of(dir / "stage") & 0666);
    std::set<std::string> outside;
    for (const auto& e : fs::directory_iterator(dir.path())) outside.insert(e.path().filename());
    // Only the sentinel and the stage may exist in the folder, and any other name means something
    // escaped.
    EXPECT_EQ(outside, (std::set<std::string>{"sentinel", "stage"}));
    // The absolute cases aim at /tmp/escaped, outside the TempDir, so that path is checked
    // directly.
    EXPECT_FALSE(fs::exists("/tmp/escaped"));
  }
}

TEST(ZipRead, DamagedStructure) {
  const std::string good = zip({ZipEntry::file("a", "alpha"), ZipEntry::file("b", "beta")});
  Result<ZipArchive> parsed = ZipArchive::open(good);
  ASSERT_TRUE(parsed.ok());
  // The writer's archive ends with a 22-byte end record after two central headers of 46 bytes plus
  // a one-byte name each, so the directory starts 94 + 22 bytes before the end.
  const std::size_t directory = good.size() - 22 - 2 * (46 + 1);
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  // Overwrites bytes in a copy of the good archive and keeps its length.
  auto patched = [&](std::size_t at, std::string with) {
    std::string b = good;
    b.replace(at, with.size(), with);
    return b;
  };
  // End record fields are reached from the end: good.size() - 6 is its directory offset, - 14 its
  // two entry counts and - 18 its disk number; the other cases replace a signature.
  const std::vector<Case> cases = {
      {"empty", "", "invalid Zip archive: no end of central directory record"},
      {"not a zip", std::string(1000, 'x'),
       "invalid Zip archive: no end of central directory record"},
      {"cut short", good.substr(0, good.size() - 5),
       "invalid Zip archive: no end of central directory record"},
      {"directory past the end", patched(good.size() - 6, std::string("\xff\xff\x00\x00", 4)),
       "invalid Zip archive: central directory lies outside the archive"},
      {"too many entries", patched(good.size() - 14, std::string("\x09\x00\x09\x00", 4)),
       "invalid Zip archive: entry count does not fit the central directory"},
      {"bad directory header", patched(directory, "PK\x09\x09"),
       "invalid Zip archive: invalid central directory header"},
      {"bad local header", patched(0, "PK\x09\x09"),
       "invalid Zip archive: invalid local file header"},
      {"several disks", patched(good.size() - 18, std::string("\x01\x00", 2)),
       "unsupported Zip archive: archives spanning several disks are not supported"},
  };
  // The same defects behind data in front of the archive, which shifts every offset.
  for (const std::string prefix : {"", "abcd"}) {
    // Each defect must give the same error whether or not four bytes come before the archive.
    for (const Case& c : cases) {
      Result<ZipArchive> archive = ZipArchive::open(prefix + c.bytes);
      ASSERT_FALSE(archive.ok()) << c.what << ", prefix " << prefix;
      EXPECT_EQ(archive.error(), c.error) << c.what << ", prefix " << prefix;
    }
  }
  // A comment after the end record is allowed.
  ZipOptions commented;
  commented.comment = "made for the tests";
  // The reader must find the end record with a comment after it, not only in the last 22 bytes.
  EXPECT_TRUE(ZipArchive::open(zip({ZipEntry::file("a", "x")}, commented)).ok());
  // So are bytes between the directory and the end record when the offsets count them.
  std::string gap = good;
  // The insert lies after the directory, so the recorded directory offset still holds and only the
  // end record moves.
  gap.insert(good.size() - 22, "gap");
  EXPECT_TRUE(ZipArchive::open(gap).ok());
}

std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  // Reads little-endian, shifting the last byte in first: bytes 0x34 0x12 give 0x1234.
  for (int i = bytes; i-- > 0;) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

void put32(std::string& b, std::size_t at, std::uint32_t v) {
  // Writes v in place as four little-endian bytes; the string must already be long enough.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// An archive the writer made (no comment) cut in two: its local records, and its central
// directory headers one by one.
struct Parts {
  std::string records;
  std::vector<std::string> headers;
};

Parts split(const std::string& archive) {
  // With no comment the end record is the last 22 bytes; its directory offset sits at +16 and its
  // entry count at +10.
  const std::size_t end = archive.size() - 22;
  const std::uint32_t offset = le(archive, end + 16, 4);
  Parts p{archive.substr(0, offset), {}};
  for (std::size_t at = offset, i = 0; i < le(archive, end + 10, 2); ++i) {
    const std::size_t n =
        46 + le(archive, at + 28, 2) + le(archive, at + 30, 2) + le(archive, at + 32, 2);
    p.headers.push_back(archive.substr(at, n));
    at += n;
  }
  return p;
}

// Records followed by a directory of the given headers, each pointing at its local offset.
std::string with_directory(const std::string& records,
                           const std::vector<std::pair<std::string, std::uint32_t>>& headers) {
  std::string directory;
  // header is a copy, so patching its local offset at +42 leaves the caller's parts intact.
  for (auto [header, offset] : headers) {
    put32(header, 42, offset);
    directory += header;
  }
  std::string end("PK\x05\x06", 4);
  end.append(18, '\0');
  const auto count = static_cast<char>(headers.size());
  // Both entry counts take the header count in their low byte, which is enough for the few headers
  // these tests build.
  end[8] = end[10] = count;
  put32(end, 12, static_cast<std::uint32_t>(directory.size()));
  // The directory is recorded as starting right after the records, with no prefix counted.
  put32(end, 16, static_cast<std::uint32_t>(records.size()));
  return records + directory + end;
}

// Bytes in front of the archive that its offsets do not count: where the directory really
// starts shows how far every offset is off.
TEST(ZipRead, DataInFrontOfTheArchive) {
  const std::string data = sample(20'000);
  ZipEntry described = ZipEntry::file("P.vst3/Contents/bin", data, 0755);
  described.data_descriptor = true;
  for (bool zip64 : {false, true}) {
    // A four-byte prefix and a long one beginning with MZ, as a self-extracting executable would.
    for (const std::string& prefix : {std::string("abcd"), "MZ" + sample(70'000, 5)}) {
      SCOPED_TRACE(testing::Message() << "zip64 " << zip64 << ", prefix " << prefix.size());
      ZipOptions options;
      options.zip64 = zip64;
      options.prefix = prefix;
      // A folder, a file with a data descriptor and a link, so each kind of record is located
      // through the shifted offsets.
      const std::string bytes =
          zip({ZipEntry::folder("P.vst3/"), described, ZipEntry::symlink("P.vst3/l", "Contents")},
              options);
      test::TempDir dir;
      Status s = extract(bytes, dir / "out");
      ASSERT_TRUE(s.ok()) << s.error();
      EXPECT_EQ(test::read_file(dir / "out/P.vst3/Contents/bin"), data);
      EXPECT_EQ(permissions_of(dir / "out/P.vst3/Contents/bin"), 0755u);
      EXPECT_EQ(read_link(dir / "out/P.vst3/l"), "Contents");
    }
  }
}

// Names not flagged as UTF-8: kept when they are UTF-8 all the same, as many packers leave
// the flag clear; read as code page 437 when they are not; replaced by a Unicode Path field
// made for them.
TEST(ZipRead, NameEncodings) {
  struct Case {
    const char* what;
    ZipEntry entry;
    std::string name;
  };
  // One code page 437 name is shared by the Unicode Path cases; read on its own it gives Café.txt.
  const ZipEntry cp437 = unflagged(ZipEntry::file("Caf\x82.txt", "x"));
  const Case cases[] = {
      {"code page 437", unflagged(ZipEntry::file("Caf\x82 \x9c\xe1\xb0.txt", "x")), "Café £ß░.txt"},
      {"code page 437, a folder", unflagged(ZipEntry::folder("R\x82sum\x82/")), "Résumé/"},
      {"unflagged UTF-8", unflagged(ZipEntry::file("Café ☕.txt", "x")), "Café ☕.txt"},
      {"flagged UTF-8", ZipEntry::file("Café.txt", "x"), "Café.txt"},
      {"flagged, yet not UTF-8: as stored", ZipEntry::file("Caf\x82.txt", "x"), "Caf\x82.txt"},
      {"Unicode Path field", with_unicode_path(cp437, "Café ☕.txt"), "Café ☕.txt"},
      {"Unicode Path field made for another name",
       with_unicode_path(cp437, "Other.txt", /*stale=*/true), "Café.txt"},
      {"Unicode Path field not UTF-8", with_unicode_path(cp437, "\xff.txt"), "Café.txt"},
      {"Unicode Path field beside a flagged name",
       with_unicode_path(ZipEntry::file("Café.txt", "x"), "Other.txt"), "Café.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = zip({c.entry});
    Result<ZipArchive> archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive.ok()) << archive.error();
    // The decoded name is checked before extraction, so names that are not UTF-8 are covered too.
    EXPECT_EQ(archive->entries()[0].name, c.name);
    if (!is_utf8(c.name)) continue;  // some file systems refuse such a name
    test::TempDir dir;
    Status s = archive->extract_all(dir / "out");
    ASSERT_TRUE(s.ok()) << s.error();
    // The file must exist under the decoded name, not under the raw bytes.
    EXPECT_TRUE(fs::exists(dir / "out" / c.name));
  }
}

// DOS and Windows packers may mark a folder by its attribute alone, without a trailing slash.
TEST(ZipRead, DosFolderAttribute) {
  ZipEntry with_data = dos_folder("readme");
  // An entry marked as a folder but carrying data is still taken as a file.
  with_data.data = "text";
  ZipEntry unix_made = ZipEntry::file("unix", "");
  // The attribute on an entry that has a Unix mode gives way to that mode.
  unix_made.dos_attributes = 0x10;
  // A DOS folder stored with Deflate must still become a folder.
  const std::string bytes = zip({
      dos_folder("P.vst3"),
      ZipEntry::file("P.vst3/Contents/bin", "b"),
      with(dos_folder("Deflated"), [](ZipEntry& e) { e.method = ZipMethod::deflate; }),
      with_data,
      unix_made,
  });
  test::TempDir dir;
  Status s = extract(bytes, dir / "out");
  ASSERT_TRUE(s.ok()) << s.error();
  const fs::path out = dir / "out";
  EXPECT_EQ(test::read_file(out / "P.vst3/Contents/bin"), "b");
  EXPECT_TRUE(fs::is_directory(out / "Deflated"));
  EXPECT_EQ(test::read_file(out / "readme"), "text") << "an entry with data is a file";
  EXPECT_TRUE(fs::is_regular_file(out / "unix")) << "made on Unix: its mode decides";
}

// Entries that share bytes would let a small download expand without bound.
TEST(ZipRead, OverlappingEntriesAreRefused) {
  // One MiB of zeros compresses to a small record, which three directory headers then share.
  const Parts zeros = split(zip({ZipEntry::file("zeros", std::string(1 << 20, '\0'))}));
  const Parts inner = split(zip({ZipEntry::file("b", "bee", 0644, ZipMethod::stored)}));
  // The inner archive's local records become the stored data of entry a, so a real local header
  // lies inside a's data.
  const std::string outer_zip = zip({ZipEntry::file("a", inner.records, 0644, ZipMethod::stored)});
  const Parts outer = split(outer_zip);
  // Where a's data begins is where the inner record now sits, so the second header is pointed
  // there.
  const auto inner_at =
      static_cast<std::uint32_t>(ZipArchive::open(outer_zip)->entries()[0].data_offset);
  const Parts two = split(zip({ZipEntry::file("a", "alpha"), ZipEntry::file("b", "beta")}));
  // The local header offset that a central header holds at +42.
  auto offset_of = [](const std::string& header) { return le(header, 42, 4); };

  struct Case {
    const char* what;
    std::string bytes;
    bool accepted;
  };
  // The last case lists the directory in reversed order with correct offsets; that is legal and
  // must still open.
  const Case cases[] = {
      {"three entries on one record",
       with_directory(zeros.records,
                      {{zeros.headers[0], 0}, {zeros.headers[0], 0}, {zeros.headers[0], 0}}),
       false},
      {"a record inside another's data",
       with_directory(outer.records, {{outer.headers[0], 0}, {inner.headers[0], inner_at}}), false},
      {"the directory in another order than the records",
       with_directory(two.records, {{two.headers[1], offset_of(two.headers[1])},
                                    {two.headers[0], offset_of(two.headers[0])}}),
       true},
  };
  // Data in front of the archive shifts the offsets; overlaps are judged all the same.
  for (const std::string prefix : {"", "abcd"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", prefix " << prefix);
      Result<ZipArchive> archive = ZipArchive::open(prefix + c.bytes);
      if (c.accepted) {
        EXPECT_TRUE(archive.ok()) << archive.error();
      } else {
        ASSERT_FALSE(archive.ok());
        EXPECT_EQ(archive.error(), "invalid Zip archive: entries overlap one another");
      }
    }
  }
}

// Archives as real packers write them, data descriptors included, stay accepted.
TEST(ZipRead, ArchivesOfOtherPackers) {
  // One missing tool skips the whole test, because GTEST_SKIP returns from it.
  for (const char* tool : {"7z", "zip", "python3"}) {
    const std::string probe = std::string("command -v ") + tool + " >/dev/null";
    if (std::system(probe.c_str()) != 0) GTEST_SKIP() << tool << " is not installed";
  }
  test::TempDir dir;
  const std::string binary = sample(200'000, 3);
  test::write_file(dir / "src/Gain.vst3/Contents/MacOS/Gain", binary);
  test::write_file(dir / "src/Gain.vst3/Contents/Info.plist", "<plist/>");
  test::write_file(dir / "src/Gain.vst3/Contents/Resources/empty", "");
  // The script writes through a wrapper that cannot seek, so zipfile cannot go back to fill in
  // sizes.
  test::write_file(dir / "descriptors.py", R"(import os, sys, zipfile
class Unseekable:  # makes zipfile write a data descriptor after each entry
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open(sys.argv[1], 'wb') as out, zipfile.ZipFile(Unseekable(out), 'w', zipfile.ZIP_DEFLATED) as z:
    for root, dirs, files in os.walk('Gain.vst3'):
        for name in sorted(files): z.write(os.path.join(root, name))
)");
  // Every packer runs inside src, so the archives hold names that start with Gain.vst3.
  const std::string src = "cd '" + (dir / "src").string() + "' && ";
  struct Packer {
    const char* archive;
    std::string command;
  };
  // Packers run in this order, and the last two copy zip.zip, so they depend on the second one
  // having run.
  const Packer packers[] = {
      {"7z.zip", src + "7z a -tzip ../7z.zip Gain.vst3 >/dev/null"},
      {"zip.zip", src + "zip -qr ../zip.zip Gain.vst3"},
      {"zip-to-a-pipe.zip", src + "zip -qr - Gain.vst3 | cat > ../zip-to-a-pipe.zip"},
      {"python-descriptors.zip", src + "python3 ../descriptors.py ../python-descriptors.zip"},
      // Data in front, as when a tool put it there without adjusting the offsets, and as a
      // self-extractor whose offsets were adjusted to count it.
      {"zip-prefixed.zip", "(printf abcd; cat '" + (dir / "zip.zip").string() + "') > " +
                               (dir / "zip-prefixed.zip").string()},
      {"zip-adjusted.zip", "(printf abcd; cat '" + (dir / "zip.zip").string() + "') > " +
                               (dir / "zip-adjusted.zip").string() + " && zip -qA " +
                               (dir / "zip-adjusted.zip").string()},
  };
  for (const Packer& packer : packers) {
    SCOPED_TRACE(packer.archive);
    ASSERT_EQ(std::system(packer.command.c_str()), 0) << packer.command;
    const fs::path archive = dir / packer.archive;
    // Each archive unpacks into its own folder under out, named after the archive.
    Status s = extract(test::read_file(archive), dir / "out" / archive.filename());
    ASSERT_TRUE(s.ok()) << s.error();
    const fs::path contents = dir / "out" / archive.filename() / "Gain.vst3/Contents";
    EXPECT_EQ(test::read_file(contents / "MacOS/Gain"), binary);
    EXPECT_EQ(test::read_file(contents / "Info.plist"), "<plist/>");
    EXPECT_TRUE(fs::is_regular_file(contents / "Resources/empty"));
  }
}

// The walk holds a bounded number of folders open whatever the depth, and finds its way
// back to a deep folder it has let go.
TEST(ZipRead, DeepFoldersNeedFewDescriptors) {
  auto chain = [](const char* part, int depth) {
    std::string path = "a/";
    for (int i = 0; i < depth; ++i) path += part;
    return path;
  };
  // Two d chains share 150 folders, and f4 comes back to depth 10 of the e chain after depth 200,
  // so the walk must return to folders it has let go.
  const std::string bytes = zip({
      ZipEntry::file(chain("d/", 200) + "f1", "one", 0600),
      ZipEntry::file(chain("d/", 150) + "f2", "two", 0600),
      ZipEntry::file(chain("e/", 200) + "f3", "three", 0600),
      ZipEntry::file(chain("e/", 10) + "x/f4", "four", 0600),
  });
  test::TempDir dir;
  Status s = [&] {
    // The limit lives only inside this lambda, so reading the results back below runs without it.
    test::FewDescriptors limit(64);
    return extract(bytes, dir / "out");
  }();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(test::read_file(dir / "out" / (chain("d/", 200) + "f1")), "one");
  EXPECT_EQ(test::read_file(dir / "out" / (chain("d/", 150) + "f2")), "two");
  EXPECT_EQ(test::read_file(dir / "out" / (chain("e/", 200) + "f3")), "three");
  EXPECT_EQ(test::read_file(dir / "out" / (chain("e/", 10) + "x/f4")), "four");
  // f2, written after the walk had been 200 folders deep, must still have its requested mode.
  EXPECT_EQ(permissions_of(dir / "out" / (chain("d/", 150) + "f2")), 0600u);
}

// XZ: a stream and block header asking for a dictionary, with valid checksums.
std::string xz_stream_with_dictionary(unsigned char dictionary_byte) {
  auto crc = [](const std::string& s) {
    // zlib's CRC-32 over the field, appended little-endian as XZ stores it.
    const uLong c = crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()));
    std::string le;
    for (int i = 0; i < 4; ++i) le.push_back(static_cast<char>(c >> (8 * i)));
    return le;
  };
  const std::string flags("\x00\x01", 2);
  std::string header("\x02\x00\x21\x01", 4);
  header.push_back(static_cast<char>(dictionary_byte));
  header.append(3, '\0');
  // The magic, the stream flags and their CRC, a block header asking for the dictionary and its
  // CRC, then zeros as filler; the reader must refuse on the header alone.
  return std::string(
             "\xfd"
             "7zXZ\0",
             6) +
         flags + crc(flags) + header + crc(header) + std::string(64, '\0');
}

TEST(ZipRead, DecoderMemoryIsCapped) {
  // LZMA: the dictionary size sits in the properties, right after the four-byte header.
  std::string lzma = zip({ZipEntry::file("f", sample(1000), 0644, ZipMethod::lzma)});
  Result<ZipArchive> parsed = ZipArchive::open(lzma);
  ASSERT_TRUE(parsed.ok());
  // Offset 5 skips the four-byte header and the first property byte to overwrite the dictionary
  // size.
  lzma.replace(parsed->entries()[0].data_offset + 5, 4, std::string("\x00\x00\x00\x20", 4));

  // Zstandard: a frame whose window descriptor asks for 512 MiB, holding one raw block.
  std::string zstd("\x28\xb5\x2f\xfd\x00\x98", 6);
  // A block header and then four raw bytes, so only the window size can make this frame fail.
  zstd += std::string("\x21\x00\x00", 3) + "abcd";
  ZipEntry zstd_entry = ZipEntry::file("f", zstd);
  // The bytes are stored as they are, under the method number the reader takes for Zstandard, so
  // the reader rather than the writer meets the frame.
  zstd_entry.raw_method = 93;

  ZipEntry xz_entry = ZipEntry::file("f", xz_stream_with_dictionary(34));  // 512 MiB
  // Stored as they are under the number the reader takes for XZ.
  xz_entry.raw_method = 95;

  const std::pair<std::string, std::string> cases[] = {
      {lzma, "unsupported Zip archive: LZMA dictionary larger than 256 MiB"},
      {zip({zstd_entry}), "unsupported Zip archive: Zstandard window larger than 256 MiB"},
      {zip({xz_entry}), "unsupported Zip archive: XZ dictionary larger than 256 MiB"},
  };
  for (const auto& [bytes, error] : cases) {
    test::TempDir dir;
    // The whole extraction must fail with the cap's message.
    Status s = extract(bytes, dir / "out");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), error);
  }
}

// What the writer makes must read elsewhere too, or the round trips prove only that the
// writer and the reader agree with each other.
TEST(ZipWriter, OutputPassesAnIndependentArchiver) {
  if (std::system("command -v 7z >/dev/null") != 0) GTEST_SKIP() << "7z is not installed";
  test::TempDir dir;
  std::vector<ZipEntry> entries;
  for (ZipMethod m : {ZipMethod::stored, ZipMethod::deflate, ZipMethod::bzip2, ZipMethod::lzma,
                      ZipMethod::xz, ZipMethod::zstd}) {
    // Each method gets an entry of its own, named by its number.
    ZipEntry e = ZipEntry::file("m" + std::to_string(static_cast<int>(m)), sample(70'000), 0644, m);
    // Only the Deflate entry carries a data descriptor, so 7z meets both layouts.
    e.data_descriptor = m == ZipMethod::deflate;
    entries.push_back(std::move(e));
  }
  // A link entry checks that link records pass as well.
  entries.push_back(ZipEntry::symlink("link", "m0"));
  for (bool zip64 : {false, true}) {
    ZipOptions options;
    options.zip64 = zip64;
    Result<std::string> bytes = write_zip(entries, options);
    ASSERT_TRUE(bytes.ok());
    test::write_file(dir / "a.zip", *bytes);
    const std::string command = "7z t " + (dir / "a.zip").string() + " >/dev/null 2>&1";
    // 7z t tests every entry and exits non-zero on any error.
    EXPECT_EQ(std::system(command.c_str()), 0) << "zip64 " << zip64;
  }
}

}  // namespace
}  // namespace veld
