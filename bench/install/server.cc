// Serves a realistic plug-in archive (about 200 MiB of Deflate in about 2,000 files) on
// 127.0.0.1 for bench/install/run: the download endpoint for both the runner and curl, and a
// sign-in endpoint so the runner can store a token the ordinary way.
// Prints "PORT SHA256 SIZE" on one line once it listens; serves until stdin closes.
//   install_bench_server --stored PATH GIB   serves instead a stored (uncompressed) archive of
//   about GIB gibibytes, written to PATH first (ZIP64 where offsets need it), for the memory
//   case of a very large archive.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include "loopback_hub.h"
#include "platform/sha256.h"
#include "zip_writer.h"

namespace {

// A xorshift generator with a fixed nonzero seed, so each new Random yields the same sequence and
// every run builds the same bytes for the same inputs; a zero state would stay zero forever.
class Random {
 public:
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_ = 0x9e3779b97f4a7c15u;
};

// Machine code compresses to roughly half: short repeated instruction patterns with noise.
std::string binary(Random& r, std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = r.next();
    // One word in four (low two bits zero) is raw random; the rest keep only the bits of v under
    // 0x0f0f on top of a fixed pattern, which gives Deflate repeats to find.
    const std::uint64_t word = (v & 3) == 0 ? v : (v & 0x0f0f) | 0x4889e5c3480000;
    // Bytes go out little-endian, and the bound on i + k trims the last word when size is not a
    // multiple of 8.
    for (std::size_t k = 0; k < 8 && i + k < size; ++k)
      s[i + k] = static_cast<char>(word >> (8 * k));
  }
  return s;
}

// 16-bit PCM: a tone with noise in the low bits, which Deflate barely shrinks.
std::string sample(Random& r, std::size_t size) {
  // resize pads the 16-byte header text with zero bytes, so bytes 16 to 43 stay zero and samples
  // start at 44; a size under 16 cuts the header short instead.
  std::string s = "RIFF....WAVEfmt ";
  s.resize(size);
  std::int32_t phase = 0;
  // The i + 1 bound stops before a lone last byte, which stays zero when size is odd.
  for (std::size_t i = 44; i + 1 < size; i += 2) {
    phase += 181;
    // Phase rises 181 per sample, and its bits 4 to 17 less 0x2000 make a sawtooth from -8192 to
    // 8191; the first sample is 181 >> 4 = 11, less 8192, giving -8181 plus up to 1023 of noise.
    const auto v = static_cast<std::int16_t>(((phase >> 4) & 0x3fff) - 0x2000 + (r.next() & 0x3ff));
    s[i] = static_cast<char>(v & 0xff);
    s[i + 1] = static_cast<char>((v >> 8) & 0xff);
  }
  return s;
}

std::string noise(Random& r, std::size_t size) {
  std::string s(size, '\0');
  // Each byte is bits 24 to 31 of one draw.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(r.next() >> 24);
  return s;
}

std::string preset(Random& r, int n) {
  std::string s = "<?xml version=\"1.0\"?>\n<preset name=\"Preset " + std::to_string(n) + "\">\n";
  // Sixty params with random values below 10000, so a preset is mostly repeated markup.
  for (int p = 0; p < 60; ++p) {
    s += "  <param id=\"" + std::to_string(p) + "\" value=\"" + std::to_string(r.next() % 10000) +
         "\"/>\n";
  }
  return s + "</preset>\n";
}

veld::Result<std::string> build_archive() {
  // One generator, drawn from in a fixed order (binary, samples, images, presets), fixes every
  // file's content, so reordering the calls changes the archive and its digest. The entries are 1
  // folder, Info.plist, a 40 MiB binary, 300 samples of 580 KiB (about 170 MiB), 200 images of 120
  // KiB (about 23 MiB) and 1,500 presets: 2,003 in all.
  Random r;
  veld::ZipWriter zip;
  const std::string root = "VELD Bench.vst3/Contents/";
  // Any failing add ends the process with status 1, so the only error that can reach main is one
  // from finish.
  auto add = [&](veld::ZipEntry e) {
    if (veld::Status s = zip.add(e); !s) {
      std::fprintf(stderr, "%s\n", s.error().c_str());
      std::exit(1);
    }
  };
  add(veld::ZipEntry::folder("VELD Bench.vst3/"));
  add(veld::ZipEntry::file(root + "Info.plist", "<plist version=\"1.0\"><dict/></plist>\n"));
  add(veld::ZipEntry::file(root + "MacOS/VELD Bench", binary(r, 40 << 20), 0755));
  for (int i = 0; i < 300; ++i) {
    add(veld::ZipEntry::file(root + "Resources/Samples/tone-" + std::to_string(i) + ".wav",
                             sample(r, 580 * 1024)));
  }
  for (int i = 0; i < 200; ++i) {
    add(veld::ZipEntry::file(root + "Resources/Images/knob-" + std::to_string(i) + ".png",
                             noise(r, 120 * 1024)));
  }
  for (int i = 0; i < 1500; ++i) {
    // i / 100 puts a hundred presets in each bank folder, Bank 0 to Bank 14.
    add(veld::ZipEntry::file(root + "Resources/Presets/Bank " + std::to_string(i / 100) + "/" +
                                 std::to_string(i) + ".vstpreset",
                             preset(r, i)));
  }
  return std::move(zip).finish();
}

// Table-driven reflected CRC-32 as ZIP uses it, with the table built once on first call. Inverting
// on entry and exit makes calls chain: crc32(crc32(0, a), b) is the CRC of a followed by b, and
// crc32(0, "") is 0.
std::uint32_t crc32(std::uint32_t crc, const std::string& data) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xff] ^ (crc >> 8);
  return ~crc;
}

// Little-endian fields, appended.
struct Le {
  std::string out;
  // u16 keeps only the low 16 bits of v; u32 and u64 are built from it low half first, so every
  // field lands little-endian as ZIP requires.
  Le& u16(std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
    return *this;
  }
  Le& u32(std::uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
  Le& u64(std::uint64_t v) {
    return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32));
  }
  Le& text(const std::string& t) {
    out += t;
    return *this;
  }
};

// A stored archive of `gib` GiB of samples written to path; its digest and size.
std::pair<std::string, std::uint64_t> write_stored(const std::string& path, int gib) {
  constexpr std::uint64_t kFile = std::uint64_t{256} << 20;
  Random r;
  const std::string block = noise(r, 1 << 20);
  std::uint32_t crc = 0;
  // Every pack file is the same 1 MiB noise block repeated 256 times, so its CRC is chained once
  // here and shared by all packs.
  for (std::uint64_t i = 0; i < kFile >> 20; ++i) crc = crc32(crc, block);
  const std::string binary_data = "VELD Bench binary";
  const std::uint32_t binary_crc = crc32(0, binary_data);

  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) std::exit(1);
  veld::Sha256 sha;
  std::uint64_t at = 0;
  // Every byte of the archive goes through put, so the SHA-256 and the running offset at always
  // match the file; a short write ends the process with status 1.
  const auto put = [&](const std::string& data) {
    if (std::fwrite(data.data(), 1, data.size(), out) != data.size()) std::exit(1);
    sha.update(data);
    at += data.size();
  };
  struct Entry {
    std::string name;
    std::uint32_t crc;
    std::uint64_t size;
    std::uint64_t offset;
    std::uint32_t mode;
  };
  std::vector<Entry> entries;
  // Records the entry at its offset before writing its local header: version 20, no flags, method
  // 0 (stored), time, date, CRC, then both sizes cut to 32 bits, which holds since no entry here
  // exceeds 256 MiB; with no extra field, only the central directory carries ZIP64 data.
  const auto local = [&](const std::string& name, std::uint32_t c, std::uint64_t size,
                         std::uint32_t mode) {
    entries.push_back({name, c, size, at, mode});
    Le h;
    h.u32(0x04034b50).u16(20).u16(0).u16(0).u16(0).u16(0x21).u32(c);
    h.u32(static_cast<std::uint32_t>(size)).u32(static_cast<std::uint32_t>(size));
    h.u16(static_cast<std::uint32_t>(name.size())).u16(0).text(name);
    put(h.out);
  };
  // Unix modes: 040755 is a directory, 0100755 and 0100644 regular files; they go in the upper
  // half of each central entry's external attributes.
  local("VELD Bench.vst3/", 0, 0, 040755);
  local("VELD Bench.vst3/Contents/MacOS/VELD Bench", binary_crc, binary_data.size(), 0100755);
  put(binary_data);
  // (1 << 30) * gib / kFile is 4 * gib packs, e.g. gib 3 gives 12 files of 256 MiB; the product is
  // taken in 64 bits so a large gib does not overflow.
  for (std::uint64_t i = 0; i < (std::uint64_t{1} << 30) * gib / kFile; ++i) {
    local("VELD Bench.vst3/Contents/Resources/Samples/pack-" + std::to_string(i) + ".raw", crc,
          kFile, 0100644);
    for (std::uint64_t k = 0; k < kFile >> 20; ++k) put(block);
  }
  const std::uint64_t directory = at;
  for (const Entry& e : entries) {
    // An entry at or past 0xffffffff gets 0xffffffff in its offset field and a ZIP64 extra field
    // (id 1, 8 data bytes, 12 with its header) holding the real offset; that starts with pack 16,
    // which exists only when gib is 5 or more.
    const bool far = e.offset >= 0xffffffffu;
    Le c;
    // Version made by has 3 in its high byte, the Unix host, so readers take the mode from the
    // external attributes; 45 is the version ZIP64 needs.
    c.u32(0x02014b50).u16(3 << 8 | 45).u16(45).u16(0).u16(0).u16(0).u16(0x21).u32(e.crc);
    c.u32(static_cast<std::uint32_t>(e.size)).u32(static_cast<std::uint32_t>(e.size));
    c.u16(static_cast<std::uint32_t>(e.name.size())).u16(far ? 12 : 0).u16(0).u16(0).u16(0);
    c.u32(e.mode << 16).u32(far ? 0xffffffffu : static_cast<std::uint32_t>(e.offset));
    c.text(e.name);
    if (far) c.u16(1).u16(8).u64(e.offset);
    put(c.out);
  }
  const std::uint64_t directory_size = at - directory;
  const std::uint64_t record = at;
  Le end;
  // The ZIP64 end record (44 counts its bytes after the size field), its locator pointing at
  // record, then the classic end record whose offset 0xffffffff sends readers to the ZIP64 one;
  // all three are written at any size, and the classic counts hold while 2 + 4 * gib stays under
  // 65536.
  end.u32(0x06064b50).u64(44).u16(45).u16(45).u32(0).u32(0);
  end.u64(entries.size()).u64(entries.size()).u64(directory_size).u64(directory);
  end.u32(0x07064b50).u32(0).u64(record).u32(1);
  end.u32(0x06054b50).u16(0).u16(0).u16(static_cast<std::uint32_t>(entries.size()));
  end.u16(static_cast<std::uint32_t>(entries.size()))
      .u32(static_cast<std::uint32_t>(directory_size));
  end.u32(0xffffffffu).u16(0);
  put(end.out);
  if (std::fclose(out) != 0) std::exit(1);
  return {sha.hex(), at};
}

}  // namespace

int main(int argc, char** argv) {
  std::string digest;
  std::uint64_t size = 0;
  std::string body;
  int stored_fd = -1;
  // --stored writes the archive to disk first and serves it by pread from that file; otherwise the
  // archive is built and held in memory.
  if (argc == 4 && std::strcmp(argv[1], "--stored") == 0) {
    std::tie(digest, size) = write_stored(argv[2], std::atoi(argv[3]));
    stored_fd = open(argv[2], O_RDONLY | O_CLOEXEC);
    if (stored_fd < 0) return 1;
  } else {
    veld::Result<std::string> archive = build_archive();
    if (!archive) return 1;
    body = std::move(*archive);
    digest = veld::sha256_hex(body);
    size = body.size();
  }

  namespace test = veld::test;
  // The hub is declared after body, size and stored_fd, so it is destroyed before them and the
  // handler's references to them stay valid for as long as it can run.
  test::LoopbackHub hub;
  hub.on("GET", "/api/hub/download", [&](const test::ReceivedRequest&) {
    test::Answer answer;
    answer.content_type = "application/zip";
    // Streamed from memory or the file, a mebibyte at a time: no copy of the archive per
    // request.
    test::Stream stream;
    stream.length = size;
    if (stored_fd < 0) {
      // A view of up to 1 MiB of body from offset.
      stream.from = [&body](std::uint64_t offset) {
        return std::string_view(body).substr(offset, 1 << 20);
      };
    } else {
      // Each file stream owns one 1 MiB buffer, mutable so pread can fill it; the view returned
      // points into it and holds only until the next call, and a failed or empty read gives an
      // empty view.
      stream.from = [stored_fd, piece = std::string(1 << 20, '\0')](std::uint64_t offset) mutable {
        const ssize_t got =
            pread(stored_fd, piece.data(), piece.size(), static_cast<off_t>(offset));
        return std::string_view(piece.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
      };
    }
    answer.stream = std::move(stream);
    return answer;
  });
  hub.on("POST", "/api/hub/login",
         test::answer(
             200, R"({"token":"bench-token","email":"bench@example.com","display_name":"Bench"})"));
  // Flushed at once because stdout into a pipe is fully buffered and the reader waits on this
  // line.
  std::printf("%d %s %llu\n", hub.port(), digest.c_str(), static_cast<unsigned long long>(size));
  std::fflush(stdout);
  std::string line;
  // Reads and drops lines until stdin ends, which is the signal to stop.
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
