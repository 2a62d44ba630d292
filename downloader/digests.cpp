/*
 * Computes MD5, CRC-32, SHA-256 and SHA-1 digests of a FileStream or of a file opened by path,
 * returning lowercase hex. DigestStream reads from offset 0 and passes the data on in 1 KiB
 * blocks, checking for a stop request before each block. DigestPath opens the file and hands it to
 * the stream overload. DigestInto ties a context's init, update and final calls together. SHA-256
 * shares Absorb and Pad, which keep a running byte count and a 64-byte block buffer in its
 * context. CSHA1 keeps its own buffer and a 64-bit bit count split across two words, and
 * HashStream resets it before each use.
 */
#include "downloader/digests.h"

#include <cstring>
#include <functional>
#include <vector>

#include "downloader/file_utils.h"

namespace segdl {

namespace {

// Produces two lowercase digits per byte, high nibble first.
std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Every call in this file passes a count between 1 and 31, which keeps both shifts below 32 bits.
std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Reads the stream from its start in large chunks and hands them on in 1 KiB
// blocks; before each block the stop events are looked at.
Result DigestStream(FileStream* stream, const Options& options,
                    const std::function<void(const std::uint8_t*, std::size_t)>& add) {
  // Seeking to the start means a stream that has already been read or written is still hashed
  // whole.
  if (stream == nullptr || !stream->seek(0)) return CALCULATE_HASH_FAILED;
  constexpr std::size_t kBlock = 1024;
  std::vector<std::uint8_t> chunk(256 * kBlock);
  for (;;) {
    const std::int64_t got = stream->read(chunk.data(), static_cast<std::int64_t>(chunk.size()));
    // A negative count is a failure. Zero means end of data, so an empty file yields the digest of
    // no bytes.
    if (got < 0) return CALCULATE_HASH_FAILED;
    if (got == 0) return SUCCESSED;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got); at += kBlock) {
      // The stop request is checked before each block, and a stop returns CANCELED before the
      // caller finalizes anything.
      if (options.stop_requested()) return CANCELED;
      // The last block may be short. For example, a read of 2500 bytes is passed on as 1024, 1024
      // and 452.
      add(chunk.data() + at, std::min(kBlock, static_cast<std::size_t>(got) - at));
    }
  }
}

Result DigestPath(const std::string& path, const std::function<Result(FileStream*)>& by_stream) {
  // by_stream runs while f still holds the open file.
  auto f = open_file_utf8(path, "rb");
  if (!f) return CALCULATE_HASH_FAILED;
  return by_stream(f.get());
}

// SHA-256 (FIPS 180-4).
constexpr std::uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void Sha256Block(std::uint32_t state[8], const std::uint8_t* p) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = Be32(p + i * 4);
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    // Each of words 16 to 63 is built from four earlier words.
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
                h = state[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256K[i] + w[i];
    const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

// Feeds a 64-byte block function from a byte stream.
template <typename Context, typename BlockFn>
void Absorb(Context& c, const void* data, std::size_t length, BlockFn block) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  // Every full block has already been consumed, so bytes % 64 is how many bytes are waiting in
  // c.block.
  std::size_t used = static_cast<std::size_t>(c.bytes % 64);
  c.bytes += length;
  if (used > 0) {
    const std::size_t take = std::min<std::size_t>(64 - used, length);
    std::memcpy(c.block + used, p, take);
    p += take;
    length -= take;
    used += take;
    // If the block is still short, the code waits for more input. For example, 60 waiting bytes
    // plus 3 new ones make 63 and return here.
    if (used < 64) return;
    block(c.state, c.block);
  }
  // Whole blocks are hashed straight from the input without being copied.
  for (; length >= 64; p += 64, length -= 64) block(c.state, p);
  std::memcpy(c.block, p, length);
}

// Padding: 0x80, zeros, then the bit length (little- or big-endian).
template <typename Context, typename BlockFn>
void Pad(Context& c, bool big_endian_length, BlockFn block) {
  const std::uint64_t bits = c.bytes * 8;
  std::uint8_t tail[72] = {0x80};
  const std::size_t used = static_cast<std::size_t>(c.bytes % 64);
  // The padding is sized so that, with the 8 length bytes added, the total is a multiple of 64.
  // For example, 10 used bytes give a pad of 46 (10+46+8 = 64), and 60 used bytes give 60 (60+60+8
  // = 128). The largest pad is 64, which fits in tail.
  const std::size_t pad = used < 56 ? 56 - used : 120 - used;
  std::uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(bits >> (big_endian_length ? 56 - 8 * i : 8 * i));
  const std::uint64_t keep = c.bytes;
  Absorb(c, tail, pad, block);
  Absorb(c, len, 8, block);
  // Restores the message length that absorbing the padding advanced.
  c.bytes = keep;
}

}  // namespace

// The program's one MD5 (common/md5.h); its Update takes at most 4 GiB a call.
void md5_init(Md5Context& c) { c.md5.Init(); }
void md5_update(Md5Context& c, const void* data, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t n; length > 0; p += n, length -= n) {
    // The input is passed in pieces of at most 0xFFFFFFFF bytes. For example, 5 GiB goes in as
    // 4294967295 bytes and then 1073741825.
    n = std::min<std::size_t>(length, 0xFFFFFFFFu);
    c.md5.Update(p, static_cast<std::uint32_t>(n));
  }
}
std::string md5_final_hex(Md5Context& c) {
  std::uint8_t out[16];
  c.md5.Final(out);
  return Hex(out, 16);
}

void crc32_init(Crc32Context& c) { c.value = 0xFFFFFFFFu; }
void crc32_update(Crc32Context& c, const void* data, std::size_t length) {
  // The static local is built once, even when first used from several threads.
  static const auto* table = [] {
    auto* t = new std::uint32_t[256];  // built once, kept
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t v = i;
      for (int k = 0; k < 8; ++k) v = (v & 1) ? 0xEDB88320u ^ (v >> 1) : v >> 1;
      t[i] = v;
    }
    return t;
  }();
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t v = c.value;
  // Each byte takes one table lookup.
  for (std::size_t i = 0; i < length; ++i) v = table[(v ^ p[i]) & 0xFF] ^ (v >> 8);
  c.value = v;
}
std::string crc32_final_hex(const Crc32Context& c) {
  char text[9];
  // The final value is inverted and printed as eight zero-padded lowercase hex digits.
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(c.value ^ 0xFFFFFFFFu));
  return text;
}

void sha256_init(Sha256Context& c) {
  static constexpr std::uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(c.state, kInit, sizeof kInit);
  // c.block needs no clearing because the number of bytes in use is always worked out from bytes.
  c.bytes = 0;
}
void sha256_update(Sha256Context& c, const void* data, std::size_t length) { Absorb(c, data, length, Sha256Block); }
std::string sha256_final_hex(Sha256Context& c) {
  Pad(c, true, Sha256Block);
  std::uint8_t out[32];
  // Each state word is written out most significant byte first.
  for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(c.state[i / 4] >> (24 - 8 * (i % 4)));
  return Hex(out, 32);
}

CSHA1::CSHA1() { Reset(); }
CSHA1::~CSHA1() = default;

// Clears the counts, the buffer and digest_, so an object can be reused. Until Final runs,
// ReportHash reports zeros.
void CSHA1::Reset() {
  state_[0] = 0x67452301;
  state_[1] = 0xEFCDAB89;
  state_[2] = 0x98BADCFE;
  state_[3] = 0x10325476;
  state_[4] = 0xC3D2E1F0;
  count_[0] = count_[1] = 0;
  std::memset(buffer_, 0, sizeof buffer_);
  std::memset(digest_, 0, sizeof digest_);
}

void CSHA1::Transform(const std::uint8_t* block) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = Be32(block + i * 4);
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const std::uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
}

void CSHA1::Update(const void* data, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  // The number of bytes in the buffer comes from the bit count: (bits >> 3) & 63.
  std::size_t used = (count_[0] >> 3) & 63;
  // The bit count is added as 64 bits, so a carry out of count_[0] reaches count_[1].
  const std::uint64_t bits = (static_cast<std::uint64_t>(count_[1]) << 32 | count_[0]) + static_cast<std::uint64_t>(length) * 8;
  count_[0] = static_cast<std::uint32_t>(bits);
  count_[1] = static_cast<std::uint32_t>(bits >> 32);
  while (length > 0) {
    const std::size_t take = std::min<std::size_t>(64 - used, length);
    std::memcpy(buffer_ + used, p, take);
    used += take;
    p += take;
    length -= take;
    if (used == 64) {
      Transform(buffer_);
      used = 0;
    }
  }
}

void CSHA1::Final() {
  std::uint8_t length[8];
  // The length is captured before padding because padding goes through Update, which advances the
  // counts. The high word goes first, each word most significant byte first.
  for (int i = 0; i < 4; ++i) {
    length[i] = static_cast<std::uint8_t>(count_[1] >> (24 - 8 * i));
    length[4 + i] = static_cast<std::uint8_t>(count_[0] >> (24 - 8 * i));
  }
  const std::uint8_t one = 0x80, zero = 0;
  Update(&one, 1);
  while (((count_[0] >> 3) & 63) != 56) Update(&zero, 1);
  Update(length, 8);
  for (int i = 0; i < 20; ++i) digest_[i] = static_cast<std::uint8_t>(state_[i / 4] >> (24 - 8 * (i % 4)));
}

std::string CSHA1::ReportHash() const {
  std::string out;
  char two[3];
  for (std::uint8_t b : digest_) {
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(b));
    out += two;
  }
  return out;
}

Result CSHA1::HashStream(FileStream* stream, const Options& options) {
  Reset();
  // HashStream resets the object before hashing.
  const Result r = DigestStream(stream, options, [this](const std::uint8_t* p, std::size_t n) { Update(p, n); });
  // Final runs only on success. A cancelled or failed pass leaves digest_ as Reset left it.
  if (r == SUCCESSED) Final();
  return r;
}

Result CSHA1::HashFile(const std::string& path, const Options& options) {
  return DigestPath(path, [&](FileStream* s) { return HashStream(s, options); });
}

namespace {
// One digest over a stream: init, update per block, hex text at the end.
template <typename Context>
Result DigestInto(FileStream* stream, const Options& options, std::string& out, void (*init)(Context&),
                  void (*update)(Context&, const void*, std::size_t), std::string (*final_hex)(Context&)) {
  Context c;
  init(c);
  const Result r = DigestStream(stream, options, [&](const std::uint8_t* p, std::size_t n) { update(c, p, n); });
  // out is written only on success and otherwise stays as it was.
  if (r == SUCCESSED) out = final_hex(c);
  return r;
}
// Adapts crc32_final_hex, which takes a const context, to the non-const signature DigestInto
// expects.
std::string Crc32Hex(Crc32Context& c) { return crc32_final_hex(c); }
}  // namespace

Result md5_file(FileStream* stream, const Options& options, std::string& out) {
  return DigestInto<Md5Context>(stream, options, out, md5_init, md5_update, md5_final_hex);
}
Result md5_file(const std::string& path, const Options& options, std::string& out) {
  return DigestPath(path, [&](FileStream* s) { return md5_file(s, options, out); });
}

Result crc32_file(FileStream* stream, const Options& options, std::string& out) {
  return DigestInto<Crc32Context>(stream, options, out, crc32_init, crc32_update, Crc32Hex);
}
Result crc32_file(const std::string& path, const Options& options, std::string& out) {
  return DigestPath(path, [&](FileStream* s) { return crc32_file(s, options, out); });
}

// SHA-1 goes through the CSHA1 class rather than DigestInto, taking its text from ReportHash.
Result sha1_file(FileStream* stream, const Options& options, std::string& out) {
  CSHA1 sha;
  const Result r = sha.HashStream(stream, options);
  if (r == SUCCESSED) out = sha.ReportHash();
  return r;
}
Result sha1_file(const std::string& path, const Options& options, std::string& out) {
  return DigestPath(path, [&](FileStream* s) { return sha1_file(s, options, out); });
}

Result sha256_file(FileStream* stream, const Options& options, std::string& out) {
  return DigestInto<Sha256Context>(stream, options, out, sha256_init, sha256_update, sha256_final_hex);
}
Result sha256_file(const std::string& path, const Options& options, std::string& out) {
  return DigestPath(path, [&](FileStream* s) { return sha256_file(s, options, out); });
}

// Only the ASCII letters A to Z are changed. Every other byte, including UTF-8, is left as it is.
std::string to_lower_ascii(const std::string& text) {
  std::string out = text;
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equals_ignore_case(const std::string& a, const std::string& b) {
  // Sizes are compared before the copies are made. For example, "AbC" and "abc" are equal.
  return a.size() == b.size() && to_lower_ascii(a) == to_lower_ascii(b);
}

}  // namespace segdl
