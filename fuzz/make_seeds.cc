// Writes the seed corpus: small archives that reach every method, folders, links, ZIP64
// records, data descriptors, name encodings, data in front of the archive and the refusals.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "zip_writer.h"

using veld::ZipEntry;
using veld::ZipMethod;

// Takes the output folder as its only argument and returns 2 on wrong usage, 1 when an archive
// cannot be written and 0 after writing every seed.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds FOLDER\n");
    return 2;
  }
  // Two short lines followed by 300 repeated bytes, so every entry that uses it has content long
  // enough to compress.
  const std::string text = "gain 0.5 dB\nwidth 100%\n" + std::string(300, 'x');
  std::vector<std::vector<ZipEntry>> seeds;
  // One seed per method, each a folder plus an executable (mode 0755) file inside it stored with
  // that method.
  for (ZipMethod m : {ZipMethod::stored, ZipMethod::deflate, ZipMethod::bzip2, ZipMethod::lzma,
                      ZipMethod::xz, ZipMethod::zstd}) {
    seeds.push_back(
        {ZipEntry::folder("P.vst3/"), ZipEntry::file("P.vst3/Contents/bin", text, 0755, m)});
  }
  ZipEntry described = ZipEntry::file("d", text);
  described.data_descriptor = true;
  ZipEntry bad = ZipEntry::file("bad", text);
  bad.bad_crc = true;
  ZipEntry locked = ZipEntry::file("locked", text);
  locked.encrypted = true;
  // Puts an entry with a data descriptor, one with a wrong CRC and an encrypted one together in
  // one archive.
  seeds.push_back({described, bad, locked});
  // A link followed by a file whose path goes through that link.
  seeds.push_back({ZipEntry::symlink("l", "inner"), ZipEntry::file("l/x", "y")});
  seeds.push_back({ZipEntry::symlink("l", "../up"), ZipEntry::file("l", "y")});
  // Names with ".." and "." components.
  seeds.push_back({ZipEntry::file("../up", "y"), ZipEntry::file("a/./b/../c", "z")});
  ZipEntry dos_folder = ZipEntry::file("D", "", 0, ZipMethod::stored);
  dos_folder.mode.reset();
  // No Unix mode, only the DOS directory attribute, so the entry reads as a folder by its DOS bits
  // alone.
  dos_folder.dos_attributes = 0x10;
  ZipEntry cp437 = ZipEntry::file("D/Caf\x82", text);
  cp437.utf8_name = false;
  ZipEntry unicode = ZipEntry::file("U\x9a", text);
  unicode.utf8_name = false;
  unicode.unicode_path = "\xc3\x9c";
  // Names not flagged as UTF-8, one of them with a separate Unicode path attached.
  seeds.push_back({dos_folder, cp437, unicode});

  // Numbers the files across all seeds: 11 seeds times 4 variants gives seed-0.zip to seed-43.zip.
  int n = 0;
  for (const auto& entries : seeds) {
    // Bit 0 turns on ZIP64 and bit 1 adds the prefix, so the variants are plain, ZIP64, prefixed,
    // and both.
    for (int variant = 0; variant < 4; ++variant) {
      veld::ZipOptions options;
      options.zip64 = (variant & 1) != 0;
      if ((variant & 2) != 0) options.prefix = "MZ stub";  // offsets that do not count it
      veld::Result<std::string> bytes = veld::write_zip(entries, options);
      if (!bytes) {
        std::fprintf(stderr, "%s\n", bytes.error().c_str());
        return 1;
      }
      std::ofstream(std::string(argv[1]) + "/seed-" + std::to_string(n++) + ".zip",
                    std::ios::binary)
          << *bytes;
    }
  }
  return 0;
}
