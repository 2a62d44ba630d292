/*
 * Computes MD5 digests. Update buffers bytes into 64-byte blocks and hands each full block to
 * TransformBlocks, which runs four rounds of 16 steps over the four state words. Final pads the
 * message with its bit count, writes the digest and wipes the context. GetFileMd5 drives one
 * context over a file and renders the digest with ToHexUpper. A context goes through Init, any
 * number of Updates, then one Final; afterwards it holds zeros, so reusing it needs Init again.
 */
#include "common/md5.h"

#include <cstring>
#include <memory>

#include "platform/win/files.h"
#include "platform/win/handles.h"

namespace {

// MD5 works on 64-byte blocks; Update and Final index buffer_ modulo this size.
constexpr std::uint32_t kBlockSize = 64;
constexpr win::DWORD kFileBlock = 65536;

// Every shift used below is between 4 and 23, so neither x << s nor x >> (32 - s) shifts by 32.
inline std::uint32_t Rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Builds a word from four bytes, lowest first, whatever the host's byte order; bytes 01 02 03 04
// give 0x04030201.
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The four round functions, written so that the parts that do not wait for
// the previous step's result can be computed early: G as a sum of two
// disjoint masks, F and I with one operation on the critical path.
#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

#define MD5_STEP(f, a, b, c, d, x, t, s) \
  a += f(b, c, d) + (x) + (t);           \
  a = Rotl(a, s) + (b)
// G takes bits of b where d is set and bits of c where d is clear. The two masks share no bits, so
// adding them equals OR-ing them, which lets the c & ~d part, which does not need b, be added
// first.
#define MD5_STEP_G(a, b, c, d, x, t, s)      \
  a += ((c) & ~(d)) + (x) + (t);             \
  a += (b) & (d);                            \
  a = Rotl(a, s) + (b)

}  // namespace

void MD5::Init() {
  count_[0] = count_[1] = 0;
  state_[0] = 0x67452301u;
  state_[1] = 0xefcdab89u;
  state_[2] = 0x98badcfeu;
  state_[3] = 0x10325476u;
}

void MD5::Transform(const std::uint8_t block[64]) { TransformBlocks(block, 1); }

// The four state words stay in locals across all blocks and are stored back once at the end; with
// count 0 the state is left as it was.
void MD5::TransformBlocks(const std::uint8_t* blocks, std::size_t count) {
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (; count > 0; --count, blocks += kBlockSize) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32(blocks + 4 * i);
    // Kept so the block's result can be added onto the state it started from, after the fourth
    // round.
    const std::uint32_t aa = a, bb = b, cc = c, dd = d;

    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756u, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070dbu, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceeeu, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0fafu, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62au, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613u, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501u, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7afu, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1u, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7beu, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193u, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438eu, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821u, 22);

    MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562u, 5);
    MD5_STEP_G(d, a, b, c, x[6], 0xc040b340u, 9);
    MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51u, 14);
    MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aau, 20);
    MD5_STEP_G(a, b, c, d, x[5], 0xd62f105du, 5);
    MD5_STEP_G(d, a, b, c, x[10], 0x02441453u, 9);
    MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681u, 14);
    MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8u, 20);
    MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6u, 5);
    MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6u, 9);
    MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87u, 14);
    MD5_STEP_G(b, c, d, a, x[8], 0x455a14edu, 20);
    MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905u, 5);
    MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8u, 9);
    MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9u, 14);
    MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8au, 20);

    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380cu, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70u, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fau, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05u, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665u, 23);

    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7u, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47du, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4fu, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314u, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bbu, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391u, 21);

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state_[0] = a;
  state_[1] = b;
  state_[2] = c;
  state_[3] = d;
}

void MD5::Update(const void* input, std::uint32_t length) {
  const auto* in = static_cast<const std::uint8_t*>(input);
  // The bytes already waiting in buffer_, taken from the count before this call adds to it.
  std::uint32_t index = (count_[0] >> 3) & 0x3F;
  // The bit count, with the carry into the high word.
  if ((count_[0] += length << 3) < (length << 3)) ++count_[1];
  // Adds the bits of length that length << 3 shifted out of the low word; for length 0x20000001,
  // length << 3 wraps to 8 and this adds 1.
  count_[1] += length >> 29;

  const std::uint32_t part = kBlockSize - index;
  std::uint32_t i = 0;
  // There is enough input to fill the buffer: complete it and hash it, hash the whole blocks
  // straight from the input, and keep only the tail. With 10 bytes buffered and 100 given, part is
  // 54, no whole block follows, and the last 46 bytes go to the start of buffer_.
  if (length >= part) {
    std::memcpy(buffer_ + index, in, part);
    Transform(buffer_);
    i = part;
    const std::uint32_t whole = (length - i) / kBlockSize;
    TransformBlocks(in + i, whole);
    i += whole * kBlockSize;
    index = 0;
  }
  // The rest stays in buffer_ until a later Update or Final completes the block.
  if (length > i) std::memcpy(buffer_ + index, in + i, length - i);
}

void MD5::Final(std::uint8_t digest[16]) {
  std::uint8_t bits[8];
  // The bit count is taken before padding, because the Update calls below advance it.
  StoreLe32(bits, count_[0]);
  StoreLe32(bits + 4, count_[1]);
  static const std::uint8_t kPadding[64] = {0x80};
  const std::uint32_t index = (count_[0] >> 3) & 0x3F;
  // Padding brings the length to 56 modulo 64 so the 8 count bytes end the last block. Index 10
  // pads 46 bytes; index 60 pads 60 to reach 120, one block further; index 56 pads a whole 64. The
  // padding is one 0x80 byte followed by zeros.
  const std::uint32_t pad = index < 56 ? 56 - index : 120 - index;
  Update(kPadding, pad);
  Update(bits, 8);
  for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, state_[i]);
  // Nothing of the message stays behind in the context.
  volatile std::uint8_t* p = reinterpret_cast<volatile std::uint8_t*>(this);
  // The stores go through a volatile pointer so they are not dropped as dead writes.
  for (std::size_t i = 0; i < sizeof(*this); ++i) p[i] = 0;
}

std::string ToHexUpper(const std::uint8_t* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(length * 2, '0');
  for (std::size_t i = 0; i < length; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string GetFileMd5(const std::u16string& path) {
  // By the UTF-16 path, so that profiles with names outside the ANSI code page hash too.
  // Shared as a C runtime open for reading is, so a writer elsewhere does not make it "null".
  constexpr win::DWORD kShare = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE;
  win::UniqueHandle file(win::CreateFileW(path.c_str(), win::GENERIC_READ, kShare, nullptr, win::OPEN_EXISTING,
                                          win::FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return "null";

  MD5 md5;
  // Left uninitialized; only the got bytes that each read fills are hashed.
  auto block = std::make_unique_for_overwrite<std::uint8_t[]>(kFileBlock);
  for (;;) {
    win::DWORD got = 0;
    // A file that cannot be read through counts as one that cannot be opened.
    if (!win::ReadFile(file.get(), block.get(), kFileBlock, &got, nullptr)) return "null";
    // An empty file reaches here at once and gets the digest of no bytes, not "null".
    if (got == 0) break;  // end of the file
    md5.Update(block.get(), got);
  }

  std::uint8_t digest[16];
  md5.Final(digest);
  return ToHexUpper(digest, sizeof digest);
}
