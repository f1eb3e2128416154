/*
 * Builds a ZIP archive in memory. Each add compresses an entry's data, or keeps it as is when a
 * raw method number is given. It then appends the local header, the data and any data descriptor
 * to archive_, and the central directory record to directory_. finish() appends the directory, the
 * ZIP64 end record and locator when needed, then the end record and comment, and puts the prefix
 * in front last so that no recorded offset counts it. zip_compress picks the zlib, bzip2, liblzma
 * or zstd encoder that produces each method's stored form.
 */
#include "zip_writer.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <limits>
#include <memory>
#include <vector>

#include "zip/format.h"

namespace veld {
namespace {

using namespace zip_format;
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, the format's epoch
constexpr std::uint16_t kMadeOnUnix = kHostUnix << 8;
constexpr std::uint16_t kMadeOnDos = kHostDos << 8;
constexpr std::uint16_t kFormatVersion = 63;  // the ZIP format version the writer follows

// Little-endian, low 16 bits only: put16(0x1234) appends 0x34, then 0x12.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// The 32-bit field, or the ZIP64 marker that sends the reader to the extra field.
std::uint32_t field32(std::uint64_t v, bool zip64) {
  // The >= also turns a value of exactly 0xffffffff into the marker, since a reader would take
  // that value as the marker anyway.
  return zip64 || v >= 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(v);
}

Result<std::string> deflate_raw(std::string_view data, int level) {
  z_stream z{};
  // Negative window bits give raw deflate with no zlib header or trailer, which is how method 8
  // stores data.
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail("deflate: cannot initialise");
  }
  // deflateBound leaves room for a single Z_FINISH call to end the stream; anything short of
  // Z_STREAM_END fails below.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return fail("deflate: " + std::to_string(rc));
  return out;
}

Result<std::string> bzip2(std::string_view data) {
  // Room is the input plus 1% plus 600 bytes, so 10,000 input bytes get 10,700; block size 9,
  // verbosity 0, default work factor.
  auto size = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  std::string out(size, '\0');
  const int rc = BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                                          static_cast<unsigned>(data.size()), 9, 0, 0);
  if (rc != BZ_OK) return fail("bzip2: " + std::to_string(rc));
  out.resize(size);
  return out;
}

Result<std::string> run_lzma(lzma_stream& s, std::string_view data, std::string out) {
  // lzma_end runs on every return, the failing ones included, freeing the caller's encoder state.
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> owner(&s, lzma_end);
  // out may already hold a header (method 14), so the stream is written after it.
  const std::size_t start = out.size();
  // If the input plus half plus 4096 bytes is too little, the stream does not reach
  // LZMA_STREAM_END and the call fails.
  out.resize(start + data.size() + data.size() / 2 + 4096);
  s.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  s.avail_in = data.size();
  s.next_out = reinterpret_cast<std::uint8_t*>(out.data()) + start;
  s.avail_out = out.size() - start;
  const lzma_ret rc = lzma_code(&s, LZMA_FINISH);
  if (rc != LZMA_STREAM_END) return fail("lzma: " + std::to_string(rc));
  // total_out counts only this stream's bytes, so the header's length is added back.
  out.resize(start + s.total_out);
  return out;
}

// Method 14: a four-byte header (encoder version, size of the properties), the five bytes of
// LZMA properties, then the raw stream with its end marker.
Result<std::string> lzma_zip(std::string_view data) {
  lzma_options_lzma options;
  // lzma_lzma_preset returns true on failure.
  if (lzma_lzma_preset(&options, 6)) return fail("lzma: preset");
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint8_t properties[5];
  if (lzma_properties_encode(filters, properties) != LZMA_OK) return fail("lzma: properties");
  std::string header;
  header.push_back(9);
  header.push_back(20);
  put16(header, sizeof properties);
  header.append(reinterpret_cast<const char*>(properties), sizeof properties);
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) return fail("lzma: encoder");
  return run_lzma(s, data, std::move(header));
}

Result<std::string> xz(std::string_view data) {
  lzma_stream s = LZMA_STREAM_INIT;
  // Method xz stores a whole .xz stream with a CRC-64 check, unlike method 14's raw stream.
  if (lzma_easy_encoder(&s, 6, LZMA_CHECK_CRC64) != LZMA_OK) return fail("xz: encoder");
  return run_lzma(s, data, {});
}

Result<std::string> zstd(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) return fail(std::string("zstd: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::uint32_t crc32_of(std::string_view data) {
  // crc32 with a null buffer yields the initial value.
  uLong crc = crc32(0, nullptr, 0);
  // zlib takes at most 4 GiB - 1 per call.
  while (!data.empty()) {
    // Chunks of 1 GiB: a 3 GiB input takes three calls.
    const auto n = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), n);
    data.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace

ZipEntry ZipEntry::file(std::string name, std::string data, std::uint32_t permissions,
                        ZipMethod method) {
  ZipEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = method;
  // Regular-file type bits joined to the permissions: 0644 becomes 0100644.
  e.mode = 0100000 | permissions;
  return e;
}

ZipEntry ZipEntry::folder(std::string name, std::uint32_t permissions) {
  ZipEntry e;
  e.name = std::move(name);
  e.method = ZipMethod::stored;
  e.mode = 0040000 | permissions;
  return e;
}

ZipEntry ZipEntry::symlink(std::string name, std::string target) {
  ZipEntry e;
  e.name = std::move(name);
  e.data = std::move(target);
  e.method = ZipMethod::stored;
  // A link keeps its target as stored data, with type 0120000 and all permission bits.
  e.mode = 0120777;
  return e;
}

Result<std::string> zip_compress(ZipMethod method, std::string_view data, int deflate_level) {
  switch (method) {
    case ZipMethod::stored:
      return std::string(data);
    case ZipMethod::deflate:
      return deflate_raw(data, deflate_level);
    case ZipMethod::bzip2:
      return bzip2(data);
    case ZipMethod::lzma:
      return lzma_zip(data);
    case ZipMethod::zstd:
      return zstd(data);
    case ZipMethod::xz:
      return xz(data);
    case ZipMethod::deflate64:
      // Falls through to the failure below.
      break;  // no packaged encoder; committed fixtures stand in
  }
  return fail("the writer cannot compress with method " + std::to_string(static_cast<int>(method)));
}

Status ZipWriter::add(const ZipEntry& e) {
  // With raw_method, the data is written unchanged and method is not used for compressing.
  Result<std::string> packed = e.raw_method
                                   ? Result<std::string>(e.data)
                                   : zip_compress(e.method, e.data, options_.deflate_level);
  if (!packed) return std::move(packed).take_error();
  const std::uint16_t method = e.raw_method ? *e.raw_method : static_cast<std::uint16_t>(e.method);
  // Flips the lowest bit; the local header, the descriptor and the directory all carry the same
  // wrong value.
  const std::uint32_t crc = crc32_of(e.data) ^ (e.bad_crc ? 1u : 0u);
  const std::uint64_t offset = archive_.size();
  // declared_size replaces the uncompressed size in every record, but the bytes written stay the
  // same.
  const std::uint64_t size = e.declared_size.value_or(e.data.size());
  // Any of the three values reaching 0xffffffff switches this entry to ZIP64, in step with
  // field32's marker.
  const bool zip64 = options_.zip64 || packed->size() >= 0xffffffffu || size >= 0xffffffffu ||
                     offset >= 0xffffffffu;

  std::uint16_t flags = e.utf8_name ? kUtf8NameFlag : 0;
  if (e.encrypted) flags |= 0x0001;
  // General-purpose bit 1 on method 14 says the stream ends with an end marker.
  if (e.method == ZipMethod::lzma && !e.raw_method) flags |= 0x0002;  // end marker present
  if (e.data_descriptor) flags |= 0x0008;
  // Version needed: 4.5 for ZIP64, 2.0 otherwise.
  const std::uint16_t needed = zip64 ? 45 : 20;

  std::string local_extra;
  if (zip64) {
    put16(local_extra, kZip64ExtraId);
    put16(local_extra, 16);
    // With a descriptor, the local ZIP64 field holds zeros and the real sizes go in the
    // descriptor.
    put64(local_extra, e.data_descriptor ? 0 : size);
    put64(local_extra, e.data_descriptor ? 0 : packed->size());
  }
  put32(archive_, kLocalSignature);
  put16(archive_, needed);
  put16(archive_, flags);
  put16(archive_, method);
  // Time 0, midnight, on the fixed date; every entry has the same timestamp.
  put16(archive_, 0);
  put16(archive_, kDosDate);
  put32(archive_, e.data_descriptor ? 0 : crc);
  // Under a descriptor, the sizes are 0 without ZIP64 and the marker with it.
  put32(archive_, e.data_descriptor && !zip64 ? 0 : field32(packed->size(), zip64));
  put32(archive_, e.data_descriptor && !zip64 ? 0 : field32(size, zip64));
  put16(archive_, static_cast<std::uint32_t>(e.name.size()));
  put16(archive_, static_cast<std::uint32_t>(local_extra.size()));
  archive_ += e.name;
  archive_ += local_extra;
  archive_ += *packed;
  // The descriptor repeats the CRC and the sizes, which are eight bytes each under ZIP64.
  if (e.data_descriptor) {
    put32(archive_, kDescriptorSignature);
    put32(archive_, crc);
    if (zip64) {
      put64(archive_, packed->size());
      put64(archive_, size);
    } else {
      put32(archive_, static_cast<std::uint32_t>(packed->size()));
      put32(archive_, static_cast<std::uint32_t>(size));
    }
  }

  std::string central_extra;
  if (e.unicode_path) {
    // Version byte 1, then the CRC-32 of the stored name; the stale form hashes the name plus "~",
    // so the two never match.
    std::string field(1, '\x01');
    put32(field, crc32_of(e.stale_unicode_path ? e.name + "~" : e.name));
    field += *e.unicode_path;
    put16(central_extra, kUnicodePathExtraId);
    put16(central_extra, static_cast<std::uint32_t>(field.size()));
    central_extra += field;
  }
  if (zip64) {
    put16(central_extra, kZip64ExtraId);
    // 24 bytes for three 8-byte values, all written because field32 puts the marker in every
    // 32-bit field under ZIP64.
    put16(central_extra, 24);
    put64(central_extra, size);
    put64(central_extra, packed->size());
    put64(central_extra, offset);
  }
  // Uses the mode's type bits when there is a mode, otherwise a trailing slash in the name.
  const bool folder = e.mode ? (*e.mode & 0170000) == 0040000 : e.name.ends_with('/');
  std::uint32_t external = e.dos_attributes.value_or(folder ? kDosFolderAttribute : 0);
  // The Unix mode goes in the high 16 bits, above the MS-DOS attribute byte.
  if (e.mode) external |= *e.mode << 16;
  put32(directory_, kCentralSignature);
  put16(directory_, (e.mode ? kMadeOnUnix : kMadeOnDos) | kFormatVersion);
  put16(directory_, needed);
  put16(directory_, flags);
  put16(directory_, method);
  put16(directory_, 0);
  put16(directory_, kDosDate);
  put32(directory_, crc);
  put32(directory_, field32(packed->size(), zip64));
  put32(directory_, field32(size, zip64));
  put16(directory_, static_cast<std::uint32_t>(e.name.size()));
  put16(directory_, static_cast<std::uint32_t>(central_extra.size()));
  // Comment length, disk number start and internal attributes are all zero.
  put16(directory_, 0);
  put16(directory_, 0);
  put16(directory_, 0);
  put32(directory_, external);
  put32(directory_, field32(offset, zip64));
  directory_ += e.name;
  directory_ += central_extra;
  ++count_;
  return {};
}

std::string ZipWriter::finish() && {
  const std::uint64_t directory_offset = archive_.size();
  const std::uint64_t directory_size = directory_.size();
  archive_ += directory_;
  directory_.clear();
  // 0xffff or more entries do not fit the 16-bit counts of the end record.
  const bool zip64 = options_.zip64 || count_ >= 0xffff || directory_offset >= 0xffffffffu ||
                     directory_size >= 0xffffffffu;
  if (zip64) {
    const std::uint64_t record_offset = archive_.size();
    put32(archive_, kEnd64Signature);
    // 44 is the size of the record that follows this field.
    put64(archive_, 44);
    put16(archive_, kMadeOnUnix | kFormatVersion);
    put16(archive_, 45);
    // This disk's number and the directory's disk number, both 0.
    put32(archive_, 0);
    put32(archive_, 0);
    put64(archive_, count_);
    put64(archive_, count_);
    put64(archive_, directory_size);
    put64(archive_, directory_offset);
    put32(archive_, kEnd64LocatorSignature);
    put32(archive_, 0);
    put64(archive_, record_offset);
    // Total disks: 1.
    put32(archive_, 1);
  }
  // Under ZIP64 both counts take the 0xffff marker and the real count is in the ZIP64 record.
  const std::uint32_t count16 = zip64 ? 0xffff : static_cast<std::uint32_t>(count_);
  put32(archive_, kEndSignature);
  put16(archive_, 0);
  put16(archive_, 0);
  put16(archive_, count16);
  put16(archive_, count16);
  put32(archive_, field32(directory_size, zip64));
  put32(archive_, field32(directory_offset, zip64));
  put16(archive_, static_cast<std::uint32_t>(options_.comment.size()));
  archive_ += options_.comment;
  // The prefix goes in last, after every offset has been recorded, so the offsets leave it out.
  archive_.insert(0, options_.prefix);
  return std::move(archive_);
}

Result<std::string> write_zip(std::span<const ZipEntry> entries, const ZipOptions& options) {
  ZipWriter writer(options);
  for (const ZipEntry& e : entries) {
    // The first entry that fails ends the whole call, and the partial archive is dropped.
    if (Status s = writer.add(e); !s) return std::move(s).take_error();
  }
  return std::move(writer).finish();
}

}  // namespace veld
