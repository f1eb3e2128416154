/*
 * Decompresses one ZIP entry's packed bytes by its method number and checks that exactly the
 * entry's recorded size comes out. decode_entry wraps the caller's sink in a LimitedSink and hands
 * it to one decoder per method. The decoders are libdeflate, zlib, bzip2, liblzma and zstd, plus
 * this program's own inflate64. Each streaming decoder reuses one kChunk buffer and writes each
 * round's output before the next round starts. Output over the size is refused inside
 * LimitedSink::write; output under it is caught by finish, which each path calls once its stream
 * has ended.
 */
#include "zip/decode.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/handle.h"
#include "zip/deflate64.h"
#include "zip/zip_error.h"

namespace veld {
namespace {

// Streaming decoders hand on this much at a time.
constexpr std::size_t kChunk = 256 * 1024;
// Deflate entries up to this size are decoded in one shot, which is several times faster
// than streaming; larger ones stream so the peak stays near the archive's own size.
constexpr std::uint64_t kOneShotLimit = 32 << 20;

using zip_error::unsupported;
// Data that does not decode to what the entry records.
constexpr auto damaged = zip_error::io_error;

// Keeps the data at the declared size: the byte that would go over is never handed on.
class LimitedSink final : public OutputSink {
 public:
  // Holds inner by reference, so the wrapped sink must outlive this one.
  LimitedSink(OutputSink& inner, std::uint64_t size) : inner_(inner), size_(size) {}

  Status write(std::string_view chunk) override {
    // Written as a subtraction so the sum cannot overflow; written_ never passes size_. With size
    // 10, 8 written and a 3-byte chunk, 3 > 2 refuses the whole chunk, so none of it reaches
    // inner.
    if (chunk.size() > size_ - written_) {
      return damaged("decompressed data is larger than the entry's recorded size");
    }
    written_ += chunk.size();
    // An empty chunk counts for nothing and is not forwarded.
    return chunk.empty() ? Status() : inner_.write(chunk);
  }
  // Meant to be called once the stream has ended; this is where short output is caught.
  Status finish() const {
    if (written_ != size_)
      return damaged("decompressed data is smaller than the entry's recorded size");
    return {};
  }

 private:
  OutputSink& inner_;
  std::uint64_t size_;
  std::uint64_t written_ = 0;
};

// Decodes the whole entry into one buffer of exactly size bytes, then hands it on in a single
// write.
Status inflate_one_shot(std::string_view packed, std::uint64_t size, LimitedSink& sink) {
  // One per thread: allocating it costs more than decoding a small entry.
  thread_local Handle<libdeflate_decompressor, libdeflate_free_decompressor> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return damaged("out of memory");
  // At least one byte, so a zero-size entry still gets a real buffer to pass to libdeflate.
  std::unique_ptr<char[]> out(new char[std::max<std::uint64_t>(size, 1)]);
  std::size_t produced = 0;
  // Passing &produced lets the stream end short of size without an error here. INSUFFICIENT_SPACE
  // means the stream needs more than size bytes.
  switch (libdeflate_deflate_decompress(decompressor.get(), packed.data(), packed.size(), out.get(),
                                        size, &produced)) {
    case LIBDEFLATE_SUCCESS:
      break;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return damaged("decompressed data is larger than the entry's recorded size");
    default:
      return damaged("corrupt deflate stream");
  }
  // produced is at most size, so the size test in write cannot trip here; only the inner sink can
  // fail. finish then catches short output.
  if (Status s = sink.write({out.get(), produced}); !s) return s;
  return sink.finish();
}

Status inflate_streaming(std::string_view packed, LimitedSink& sink) {
  z_stream z{};
  // Negative window bits select raw deflate with no zlib header or trailer, which is how ZIP
  // stores it.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return damaged("out of memory");
  // inflateEnd runs on every return path below.
  const Handle<z_stream, inflateEnd> owner(&z);
  auto out = std::make_unique<char[]>(kChunk);
  const char* next = packed.data();
  std::size_t left = packed.size();
  for (;;) {
    if (z.avail_in == 0 && left > 0) {
      // avail_in is a uInt, so the input goes in pieces of at most 1 GiB. The next piece is loaded
      // only after zlib has used up the last one.
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next));
      next += z.avail_in;
      left -= z.avail_in;
    }
    z.next_out = reinterpret_cast<Bytef*>(out.get());
    z.avail_out = kChunk;
    const int rc = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress was possible this round; the test at the end of the loop
    // turns a stall into an error.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      return damaged(z.msg ? std::string("corrupt deflate stream: ") + z.msg
                           : "corrupt deflate stream");
    }
    const std::size_t produced = kChunk - z.avail_out;
    if (Status s = sink.write({out.get(), produced}); !s) return s;
    if (rc == Z_STREAM_END) return sink.finish();
    // No output, no input left and no stream end means the data is truncated. Without this the
    // loop would spin forever.
    if (produced == 0 && z.avail_in == 0 && left == 0) return damaged("deflate stream ends early");
  }
}

Status bunzip(std::string_view packed, LimitedSink& sink) {
  bz_stream b{};
  // The two zeros ask for no verbose output and the normal decoder rather than the small-memory
  // one.
  if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return damaged("out of memory");
  const Handle<bz_stream, BZ2_bzDecompressEnd> owner(&b);
  auto out = std::make_unique<char[]>(kChunk);
  const char* next = packed.data();
  std::size_t left = packed.size();
  for (;;) {
    if (b.avail_in == 0 && left > 0) {
      b.avail_in = static_cast<unsigned>(std::min<std::size_t>(left, 1u << 30));
      b.next_in = const_cast<char*>(next);
      next += b.avail_in;
      left -= b.avail_in;
    }
    b.next_out = out.get();
    b.avail_out = kChunk;
    const int rc = BZ2_bzDecompress(&b);
    // Every other return code, including a memory failure, is reported as damaged data.
    if (rc != BZ_OK && rc != BZ_STREAM_END) return damaged("corrupt bzip2 stream");
    const std::size_t produced = kChunk - b.avail_out;
    if (Status s = sink.write({out.get(), produced}); !s) return s;
    if (rc == BZ_STREAM_END) return sink.finish();
    // The same stall test as in inflate_streaming.
    if (produced == 0 && b.avail_in == 0 && left == 0) return damaged("bzip2 stream ends early");
  }
}

// Runs an initialised liblzma decoder over the whole input.
Status run_lzma(lzma_stream& s, std::string_view packed, LimitedSink& sink, const char* kind) {
  // Takes over s: lzma_end runs on every return path, so the caller must not end it again.
  const Handle<lzma_stream, lzma_end> owner(&s);
  auto out = std::make_unique<std::uint8_t[]>(kChunk);
  s.next_in = reinterpret_cast<const std::uint8_t*>(packed.data());
  // The whole input is in place at once, which is why every call passes LZMA_FINISH.
  s.avail_in = packed.size();
  for (;;) {
    s.next_out = out.get();
    s.avail_out = kChunk;
    const lzma_ret rc = lzma_code(&s, LZMA_FINISH);
    const std::size_t produced = kChunk - s.avail_out;
    // Only the limit that unxz sets can raise this.
    if (rc == LZMA_MEMLIMIT_ERROR) {
      return unsupported(std::string(kind) + " dictionary larger than 256 MiB");
    }
    if (rc != LZMA_OK && rc != LZMA_STREAM_END) {
      // Under LZMA_FINISH, a buffer error means the input ran out before the stream ended.
      return damaged(rc == LZMA_BUF_ERROR ? std::string(kind) + " stream ends early"
                                          : std::string("corrupt ") + kind + " stream");
    }
    if (Status st = sink.write({reinterpret_cast<const char*>(out.get()), produced}); !st) {
      return st;
    }
    if (rc == LZMA_STREAM_END) return sink.finish();
  }
}

// Method 14: encoder version (2 bytes), properties size (2 bytes), the LZMA properties, then
// the raw stream, with or without an end marker.
Status unlzma(std::string_view packed, std::uint64_t size, LimitedSink& sink) {
  if (packed.size() < 4) return damaged("LZMA header is truncated");
  const auto* p = reinterpret_cast<const std::uint8_t*>(packed.data());
  // Little-endian field, two bytes.
  const std::size_t properties_size = p[2] | (p[3] << 8);
  // Five property bytes: one byte, then a 4-byte dictionary size at offsets 5 to 8. Passing this
  // test also means packed holds at least 9 bytes, so p[8] is in range.
  if (properties_size != 5 || packed.size() < 4 + properties_size) {
    return damaged("LZMA header is invalid");
  }
  // Little-endian. Bytes 00 00 00 10 give 0x10000000, which is 256 MiB; that equals
  // kMaxDecoderWindow and is still allowed.
  const std::uint32_t dictionary = p[5] | (p[6] << 8) | (p[7] << 16) | (std::uint32_t{p[8]} << 24);
  if (dictionary > kMaxDecoderWindow) return unsupported("LZMA dictionary larger than 256 MiB");

  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  // With a null allocator, the options are allocated with the default allocator, so they are
  // released with std::free below.
  if (lzma_properties_decode(&filters[0], nullptr, p + 4, properties_size) != LZMA_OK) {
    return damaged("LZMA properties are invalid");
  }
  const Handle<lzma_options_lzma, std::free> options(
      static_cast<lzma_options_lzma*>(filters[0].options));
  // With the size known the decoder stops there, end marker or not.
  filters[0].id = LZMA_FILTER_LZMA1EXT;
  // The end marker becomes optional; the decoder still stops at the known size.
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options->ext_size_low = static_cast<std::uint32_t>(size);
  // The 64-bit size is split into halves: 0x100000010 gives a low half of 0x10 and a high half of
  // 1.
  options->ext_size_high = static_cast<std::uint32_t>(size >> 32);
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) return damaged("LZMA properties are invalid");
  // The raw stream starts right after the 4-byte header and the 5 property bytes.
  return run_lzma(s, packed.substr(4 + properties_size), sink, "LZMA");
}

Status unxz(std::string_view packed, LimitedSink& sink) {
  lzma_stream s = LZMA_STREAM_INIT;
  // Room for a 256 MiB dictionary and the decoder's own few kilobytes.
  if (lzma_stream_decoder(&s, kMaxDecoderWindow + (1 << 20), 0) != LZMA_OK) {
    return damaged("out of memory");
  }
  return run_lzma(s, packed, sink, "XZ");
}

Status unzstd(std::string_view packed, LimitedSink& sink) {
  const Handle<ZSTD_DCtx, ZSTD_freeDCtx> context(ZSTD_createDCtx());
  if (!context) return damaged("out of memory");
  // Without the limit a frame could ask for any window at all.
  if (const std::size_t set = ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, 28);
      ZSTD_isError(set)) {  // 28: 256 MiB
    return damaged(std::string("Zstandard decoder: ") + ZSTD_getErrorName(set));
  }
  auto out = std::make_unique<char[]>(kChunk);
  ZSTD_inBuffer in{packed.data(), packed.size(), 0};
  // Starts nonzero so the loop runs at least once even on empty input.
  std::size_t pending = 1;  // nonzero: a frame is still open
  // After one frame ends, pending is 0, but remaining input keeps the loop going, so concatenated
  // frames are all decoded.
  while (in.pos < in.size || pending != 0) {
    ZSTD_outBuffer o{out.get(), kChunk, 0};
    const std::size_t before = in.pos;
    // Returns 0 once a frame is complete and fully flushed; otherwise it returns a nonzero hint.
    pending = ZSTD_decompressStream(context.get(), &o, &in);
    if (ZSTD_isError(pending)) {
      if (ZSTD_getErrorCode(pending) == ZSTD_error_frameParameter_windowTooLarge) {
        return unsupported("Zstandard window larger than 256 MiB");
      }
      return damaged(std::string("corrupt Zstandard stream: ") + ZSTD_getErrorName(pending));
    }
    if (Status s = sink.write({out.get(), o.pos}); !s) return s;
    // Neither output nor input moved while a frame is still open, so the data is cut short.
    if (o.pos == 0 && in.pos == before && pending != 0) {
      return damaged("Zstandard stream ends early");
    }
  }
  return sink.finish();
}

}  // namespace

bool is_supported_method(std::uint16_t method) {
  // Any 16-bit value may be cast; numbers the enum does not list fall through to false.
  switch (static_cast<ZipMethod>(method)) {
    case ZipMethod::stored:
    case ZipMethod::deflate:
    case ZipMethod::deflate64:
    case ZipMethod::bzip2:
    case ZipMethod::lzma:
    case ZipMethod::zstd:
    case ZipMethod::xz:
      return true;
  }
  return false;
}

Status decode_entry(std::uint16_t method, std::string_view packed, std::uint64_t size,
                    OutputSink& sink) {
  // Every method writes through limited, so the size rule holds whatever the decoder produces.
  LimitedSink limited(sink, size);
  switch (static_cast<ZipMethod>(method)) {
    case ZipMethod::stored: {
      // Stored data is passed on whole; write and finish together require its length to equal size
      // exactly.
      if (Status s = limited.write(packed); !s) return s;
      return limited.finish();
    }
    case ZipMethod::deflate:
      // The boundary is inclusive: a 32 MiB entry is decoded in one shot, a 40 MiB one streams.
      if (size <= kOneShotLimit) return inflate_one_shot(packed, size, limited);
      return inflate_streaming(packed, limited);
    case ZipMethod::deflate64: {
      // inflate64 writes into limited but never calls its finish, so the short-output check is
      // made here.
      if (Status s = inflate64(packed, limited); !s) return s;
      return limited.finish();
    }
    case ZipMethod::bzip2:
      return bunzip(packed, limited);
    case ZipMethod::lzma:
      return unlzma(packed, size, limited);
    case ZipMethod::zstd:
      return unzstd(packed, limited);
    case ZipMethod::xz:
      return unxz(packed, limited);
  }
  // Reached for any method number the switch does not list.
  return unsupported("Compression method not supported");
}

}  // namespace veld
