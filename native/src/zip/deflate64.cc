/*
 * Decodes a Deflate64 stream without an outside library. BitReader feeds bits least significant
 * first and pads with zeros past the input's end; overrun later reports when such padding was
 * consumed. Inflater reads each block header and dispatches to stored, fixed or dynamic. The fixed
 * and dynamic paths build Huffman lookup tables, and codes decodes literal/length and distance
 * symbols with them and the base/extra tables. All output goes through Window, which keeps the
 * last 64 KiB for back-references and passes finished stretches on to the sink. Every fault
 * becomes an i/o error starting "Deflate64 stream: ".
 */
#include "zip/deflate64.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zip/zip_error.h"

namespace veld {
namespace {

// The longest code length Deflate allows; it also bounds the lookup table at 32768 entries.
constexpr unsigned kMaxCodeBits = 15;
constexpr std::size_t kWindow = 64 * 1024;
// Output is handed on about this much at a time, after the first fill, which also includes the
// first window's bytes.
constexpr std::size_t kFlushSize = 1024 * 1024;

// Deflate's bit order: least significant bit first. Reading past the end yields zero bits
// and is caught by `overrun`, so the hot path needs no bounds test.
class BitReader {
 public:
  explicit BitReader(std::string_view in)
      : p_(reinterpret_cast<const std::uint8_t*>(in.data())), end_(p_ + in.size()) {}

  // This file peeks at most 16 bits at once; refill leaves 57 to 64 bits, so the request is always
  // met.
  std::uint32_t peek(unsigned n) {
    if (count_ < n) refill();
    return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
  }
  void drop(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }
  std::uint32_t take(unsigned n) {
    const std::uint32_t v = peek(n);
    drop(n);
    return v;
  }
  // Bits are loaded a whole byte at a time, so count_ % 8 is what remains of the partly read byte.
  void align_to_byte() { drop(count_ % 8); }
  // More bits were taken than the input holds.
  bool overrun() const { return padding_ * 8 > count_; }

 private:
  void refill() {
    // Stopping at count_ above 56 keeps each byte's shift within 64 bits.
    while (count_ <= 56) {
      std::uint64_t byte = 0;
      if (p_ < end_) {
        byte = *p_++;
      } else {
        ++padding_;
      }
      bits_ |= byte << count_;
      count_ += 8;
    }
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  // Number of zero bytes loaded after the real input ended.
  std::size_t padding_ = 0;
};

// A canonical Huffman code as one lookup table indexed by the next max_bits input bits.
class Huffman {
 public:
  // False when the lengths over-subscribe the code space.
  bool build(const std::uint8_t* lengths, unsigned symbols) {
    unsigned counts[kMaxCodeBits + 1] = {};
    max_bits_ = 0;
    for (unsigned s = 0; s < symbols; ++s) {
      ++counts[lengths[s]];
      max_bits_ = std::max<unsigned>(max_bits_, lengths[s]);
    }
    // Zero-length symbols take no code space.
    counts[0] = 0;
    // left counts the unused codes at each length: it doubles per length and loses one per code. A
    // negative value means oversubscribed. A value left above zero, an incomplete code, is
    // accepted; its empty slots decode to -1.
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      left = left * 2 - static_cast<int>(counts[len]);
      if (left < 0) return false;
    }
    // With no codes at all, a 2-slot empty table still lets decode peek a bit and return -1.
    if (max_bits_ == 0) max_bits_ = 1;
    table_.assign(std::size_t{1} << max_bits_, 0);  // 0: no code here
    unsigned next[kMaxCodeBits + 2] = {};
    unsigned code = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      // The canonical first code of each length. For lengths {2,1,3,3}, next[1]=0, next[2]=2 and
      // next[3]=6.
      code = (code + counts[len - 1]) << 1;
      next[len] = code;
    }
    for (unsigned s = 0; s < symbols; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      // The reader yields bits least significant first, so each code is bit-reversed. It then
      // fills every slot whose low len bits match, stepping by 1 << len. In the example above,
      // symbol 1 fills slots 0, 2, 4 and 6.
      const unsigned reversed = reverse(next[len]++, len);
      for (std::size_t i = reversed; i < table_.size(); i += std::size_t{1} << len) {
        // The length goes in the low 4 bits and the symbol above them; the entry is never 0
        // because len is at least 1.
        table_[i] = (s << 4) | len;
      }
    }
    return true;
  }

  // The next symbol, or -1 for a bit pattern that no code covers.
  int decode(BitReader& in) const {
    // The peek may take in bits beyond the code; only the code's own length (entry & 15) is
    // dropped.
    const std::uint32_t entry = table_[in.peek(max_bits_)];
    if (entry == 0) return -1;
    in.drop(entry & 15);
    return static_cast<int>(entry >> 4);
  }

 private:
  static unsigned reverse(unsigned code, unsigned len) {
    unsigned r = 0;
    for (unsigned i = 0; i < len; ++i, code >>= 1) r = (r << 1) | (code & 1);
    return r;
  }

  std::vector<std::uint32_t> table_;
  unsigned max_bits_ = 1;
};

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint16_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                         4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                         10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// The output with the last 64 KiB kept for back-references; full stretches go to the sink.
class Window {
 public:
  // The first kWindow bytes hold back-reference history after a slide; the rest holds new output.
  explicit Window(OutputSink& sink) : sink_(sink), buffer_(kWindow + kFlushSize) {}

  Status put(std::uint8_t byte) {
    if (pos_ == buffer_.size()) {
      if (Status s = slide(); !s) return s;
    }
    buffer_[pos_++] = byte;
    ++total_;
    return {};
  }

  // False when the distance reaches back before the start of the data.
  Result<bool> copy(std::size_t distance, std::size_t length) {
    // Checked against all output so far. The largest distance the tables allow is 49153 + 16383 =
    // 65536, exactly kWindow, so after a slide the source still lies inside the buffer.
    if (distance > total_) return false;
    total_ += length;
    while (length > 0) {
      if (pos_ == buffer_.size()) {
        if (Status s = slide(); !s) return std::move(s).take_error();
      }
      // A copy that reaches the buffer's end is split around a slide.
      const std::size_t n = std::min(length, buffer_.size() - pos_);
      std::uint8_t* out = buffer_.data() + pos_;
      const std::uint8_t* from = out - distance;
      // When the source ends before the destination starts, memcpy is used. Otherwise copying byte
      // by byte repeats the pattern: distance 1 with length 5 writes the last byte five times.
      if (distance >= n) {
        std::memcpy(out, from, n);
      } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = from[i];  // overlapping: byte by byte
      }
      pos_ += n;
      length -= n;
    }
    return true;
  }

  // Writes only the not yet flushed tail, and does not call the sink's finish.
  Status finish() { return sink_.write(pending()); }

 private:
  std::string_view pending() const {
    return {reinterpret_cast<const char*>(buffer_.data()) + flushed_, pos_ - flushed_};
  }
  // Called only when the buffer is full. It writes everything not yet flushed, then keeps the last
  // 64 KiB at the front. Setting flushed_ to kWindow keeps those kept bytes from being written a
  // second time.
  Status slide() {
    if (Status s = sink_.write(pending()); !s) return s;
    std::memmove(buffer_.data(), buffer_.data() + pos_ - kWindow, kWindow);
    pos_ = flushed_ = kWindow;
    return {};
  }

  OutputSink& sink_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t flushed_ = 0;
  std::uint64_t total_ = 0;
};

Error damaged(const char* what) {
  return zip_error::io_error(std::string("Deflate64 stream: ") + what);
}

class Inflater {
 public:
  Inflater(std::string_view in, OutputSink& sink) : in_(in), out_(sink) {}

  Status run() {
    bool last = false;
    while (!last) {
      // BFINAL, then the 2-bit BTYPE.
      last = in_.take(1) != 0;
      const unsigned type = in_.take(2);
      Status s;
      if (type == 0) {
        s = stored();
      } else if (type == 1) {
        s = fixed();
      } else if (type == 2) {
        s = dynamic();
      } else {
        s = damaged("invalid block type");
      }
      if (!s) return s;
      // Checked after every block, so a stream that ends inside a block header or table is caught.
      if (in_.overrun()) return damaged("unexpected end of data");
    }
    return out_.finish();
  }

 private:
  Status stored() {
    in_.align_to_byte();
    // LEN and its complement NLEN. A length of 5 must come with 0xfffa.
    const unsigned length = in_.take(16);
    const unsigned complement = in_.take(16);
    if (length != (~complement & 0xffff)) return damaged("invalid stored block length");
    for (unsigned i = 0; i < length; ++i) {
      if (Status s = out_.put(static_cast<std::uint8_t>(in_.take(8))); !s) return s;
      // Tested only every 4096 bytes to keep the loop cheap. Bytes read past the end arrive as
      // zeros until this test catches them.
      if ((i & 0xfff) == 0 && in_.overrun()) return damaged("unexpected end of data");
    }
    return {};
  }

  Status fixed() {
    if (!fixed_built_) {
      // 288 literal/length lengths followed by 32 distance lengths. They are built once per
      // Inflater and reused by later fixed blocks.
      std::uint8_t lengths[288 + 32];
      std::fill(lengths, lengths + 144, 8);
      std::fill(lengths + 144, lengths + 256, 9);
      std::fill(lengths + 256, lengths + 280, 7);
      std::fill(lengths + 280, lengths + 288, 8);
      std::fill(lengths + 288, lengths + 320, 5);
      // The fixed lengths make complete codes: building them cannot fail.
      (void)fixed_literals_.build(lengths, 288);
      (void)fixed_distances_.build(lengths + 288, 32);
      fixed_built_ = true;
    }
    return codes(fixed_literals_, fixed_distances_);
  }

  Status dynamic() {
    // HLIT, HDIST and HCLEN give 257 to 288 literal codes, 1 to 32 distance codes and 4 to 19
    // code-length codes.
    const unsigned literal_count = in_.take(5) + 257;
    const unsigned distance_count = in_.take(5) + 1;
    const unsigned length_code_count = in_.take(4) + 4;
    std::uint8_t length_lengths[19] = {};
    for (unsigned i = 0; i < length_code_count; ++i) {
      // The code-length code's lengths arrive in kCodeLengthOrder; those not sent stay 0.
      length_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(in_.take(3));
    }
    Huffman length_code;
    if (!length_code.build(length_lengths, 19)) return damaged("invalid code lengths code");

    std::uint8_t lengths[288 + 32] = {};
    const unsigned total = literal_count + distance_count;
    // Both length lists are read as one run, so a repeat may cross from the literal lengths into
    // the distance lengths.
    for (unsigned i = 0; i < total;) {
      const int symbol = length_code.decode(in_);
      if (symbol < 0) return damaged("invalid code length");
      if (symbol < 16) {
        lengths[i++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t value = 0;
      unsigned repeat = 0;
      // 16 repeats the previous length 3 to 6 times; 17 writes 3 to 10 zeros; 18 writes 11 to 138
      // zeros.
      if (symbol == 16) {
        if (i == 0) return damaged("length repeat with no previous length");
        value = lengths[i - 1];
        repeat = 3 + in_.take(2);
      } else if (symbol == 17) {
        repeat = 3 + in_.take(3);
      } else {
        repeat = 11 + in_.take(7);
      }
      // With total 290 and i at 285, a repeat of 6 would pass the end and is refused.
      if (i + repeat > total) return damaged("too many code lengths");
      std::fill(lengths + i, lengths + i + repeat, value);
      i += repeat;
    }
    if (in_.overrun()) return damaged("unexpected end of data");
    // Without a code for symbol 256 the block could never end.
    if (lengths[256] == 0) return damaged("no end-of-block code");
    Huffman literals, distances;
    if (!literals.build(lengths, literal_count)) return damaged("invalid literal/length code");
    if (!distances.build(lengths + literal_count, distance_count)) {
      return damaged("invalid distance code");
    }
    return codes(literals, distances);
  }

  Status codes(const Huffman& literals, const Huffman& distances) {
    for (std::size_t n = 0;; ++n) {
      // The reader pads with zeros past the end; stop a stream that lives on them.
      if ((n & 0xfff) == 0 && in_.overrun()) return damaged("unexpected end of data");
      const int symbol = literals.decode(in_);
      if (symbol < 0) return damaged("invalid literal/length code");
      if (symbol < 256) {
        if (Status s = out_.put(static_cast<std::uint8_t>(symbol)); !s) return s;
        continue;
      }
      if (symbol == 256) return {};
      // Index 28, symbol 285, has base 3 and 16 extra bits, giving lengths 3 to 65538.
      const unsigned index = static_cast<unsigned>(symbol) - 257;
      // Symbols 286 and 287 exist in the table but carry no length.
      if (index >= kLengthBase.size()) return damaged("invalid length code");
      const std::size_t length = kLengthBase[index] + in_.take(kLengthExtra[index]);
      const int d = distances.decode(in_);
      if (d < 0) return damaged("invalid distance code");
      // d is at most 31. Codes 30 and 31 add 14 extra bits to bases 32769 and 49153.
      const std::size_t distance = kDistanceBase[d] + in_.take(kDistanceExtra[d]);
      Result<bool> copied = out_.copy(distance, length);
      if (!copied) return std::move(copied).take_error();
      // The distance points before the first byte of output.
      if (!*copied) return damaged("distance too far back");
    }
  }

  BitReader in_;
  Window out_;
  bool fixed_built_ = false;
  Huffman fixed_literals_, fixed_distances_;
};

}  // namespace

Status inflate64(std::string_view packed, OutputSink& sink) {
  // A fresh Inflater per call, so no state carries over between entries.
  return Inflater(packed, sink).run();
}

}  // namespace veld
