/*
 * Implements AES-128 with 32-bit lookup tables built at compile time. The S-box is derived from
 * GF(2^8) inversion plus the affine map, and each round table folds SubBytes and MixColumns, or
 * their inverses, into one column word. Aes128ExpandKey must run first: it fills the forward
 * schedule and also the reversed, InvMixColumns-adjusted schedule that the decryption rounds
 * expect. The block functions hold the state as four big-endian column words. The CBC functions
 * chain blocks in place and leave a trailing partial block untouched.
 */
#include "kestor_sdk/src/report/crypto/aes128.h"

#include <array>
#include <cstring>

namespace {

// GF(2^8) arithmetic modulo x^8 + x^4 + x^3 + x + 1.
constexpr std::uint8_t Xtime(std::uint8_t a) {
  // Multiplies by x. When the top bit is set, the x^8 shifted out is reduced by XORing in 0x1B, so
  // 0x80 becomes 0x1B.
  return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) != 0 ? 0x1B : 0x00));
}

// Shift-and-add: each set bit of b adds (XORs) a times the matching power of x, so Mul(s, 3)
// equals Xtime(s) ^ s.
constexpr std::uint8_t Mul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t r = 0;
  while (b != 0) {
    if ((b & 1) != 0) r ^= a;
    a = Xtime(a);
    b = static_cast<std::uint8_t>(b >> 1);
  }
  return r;
}

constexpr std::uint8_t Rotl8(std::uint8_t x, int n) {
  return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

// The S-box: multiplicative inverse followed by the affine map (FIPS-197 5.1.1).
constexpr std::array<std::uint8_t, 256> MakeSbox() {
  std::array<std::uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    // 0 has no inverse, so inv stays 0 and the affine map alone gives 0x63, which the
    // static_assert below checks.
    std::uint8_t inv = 0;
    if (x != 0) {
      // x^254 is the inverse.
      std::uint8_t p = static_cast<std::uint8_t>(x);
      inv = 1;
      // Square-and-multiply over the bits of 254 (11111110 in binary): the result collects p^2
      // through p^128, whose product is x^254.
      for (int e = 254; e != 0; e >>= 1) {
        if ((e & 1) != 0) inv = Mul(inv, p);
        p = Mul(p, p);
      }
    }
    s[static_cast<std::size_t>(x)] =
        static_cast<std::uint8_t>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
  }
  return s;
}

constexpr std::array<std::uint8_t, 256> MakeInverse(const std::array<std::uint8_t, 256>& s) {
  std::array<std::uint8_t, 256> inv{};
  // The S-box is a permutation, so each slot of the inverse is written exactly once.
  for (int x = 0; x < 256; ++x) inv[s[static_cast<std::size_t>(x)]] = static_cast<std::uint8_t>(x);
  return inv;
}

constexpr std::uint32_t Word(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

constexpr auto kSbox = MakeSbox();
constexpr auto kInvSbox = MakeInverse(kSbox);

// Round tables: SubBytes and MixColumns of one byte as a column word; the
// other byte positions are rotations of it.
constexpr std::array<std::uint32_t, 256> MakeEncryptTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::size_t x = 0; x < 256; ++x) {
    const std::uint8_t s = kSbox[x];
    // The column (2s, s, s, 3s) is MixColumns applied to a column holding s in row 0 and zero
    // elsewhere. Rotating it right by 8, 16 or 24 bits gives the column for s in rows 1, 2 or 3.
    t[x] = Word(Mul(s, 2), s, s, Mul(s, 3));
  }
  return t;
}

constexpr std::array<std::uint32_t, 256> MakeDecryptTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::size_t x = 0; x < 256; ++x) {
    const std::uint8_t s = kInvSbox[x];
    // The factors 14, 9, 13 and 11 form the first column of the InvMixColumns matrix. The inverse
    // S-box is applied before multiplying.
    t[x] = Word(Mul(s, 14), Mul(s, 9), Mul(s, 13), Mul(s, 11));
  }
  return t;
}

constexpr auto kTe = MakeEncryptTable();
constexpr auto kTd = MakeDecryptTable();

static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xED && kSbox[0xFF] == 0x16, "S-box of FIPS-197 Figure 7");

constexpr std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::uint32_t Load(const std::uint8_t* p) { return Word(p[0], p[1], p[2], p[3]); }

void Store(std::uint32_t w, std::uint8_t* p) {
  p[0] = static_cast<std::uint8_t>(w >> 24);
  p[1] = static_cast<std::uint8_t>(w >> 16);
  p[2] = static_cast<std::uint8_t>(w >> 8);
  p[3] = static_cast<std::uint8_t>(w);
}

inline std::uint8_t B(std::uint32_t w, int byte) { return static_cast<std::uint8_t>(w >> (24 - 8 * byte)); }

std::uint32_t Te(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  // Row r comes from the r-th argument. Callers pass the columns rotated (s1, s2, s3, s0 for the
  // second column), which performs ShiftRows inside the lookup.
  return kTe[B(a, 0)] ^ Rotr(kTe[B(b, 1)], 8) ^ Rotr(kTe[B(c, 2)], 16) ^ Rotr(kTe[B(d, 3)], 24);
}

std::uint32_t Td(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  // Decryption callers pass the columns in the opposite rotation (s0, s3, s2, s1), which gives the
  // inverse ShiftRows.
  return kTd[B(a, 0)] ^ Rotr(kTd[B(b, 1)], 8) ^ Rotr(kTd[B(c, 2)], 16) ^ Rotr(kTd[B(d, 3)], 24);
}

std::uint32_t SubWord(std::uint32_t w) { return Word(kSbox[B(w, 0)], kSbox[B(w, 1)], kSbox[B(w, 2)], kSbox[B(w, 3)]); }

// InvMixColumns of a round-key word, for the equivalent inverse cipher.
std::uint32_t InvMixColumn(std::uint32_t w) {
  // kTd applies the inverse S-box before multiplying, so indexing it with kSbox of the byte
  // cancels that step and leaves only InvMixColumns of w.
  return kTd[kSbox[B(w, 0)]] ^ Rotr(kTd[kSbox[B(w, 1)]], 8) ^ Rotr(kTd[kSbox[B(w, 2)]], 16) ^
         Rotr(kTd[kSbox[B(w, 3)]], 24);
}

}  // namespace

void Aes128ExpandKey(const std::uint8_t key[16], Aes128Key* out) {
  std::uint32_t* w = out->encrypt;
  for (int i = 0; i < 4; ++i) w[i] = Load(key + 4 * i);
  std::uint8_t rcon = 0x01;
  for (int i = 4; i < 44; ++i) {
    std::uint32_t t = w[i - 1];
    if (i % 4 == 0) {
      // Every fourth word is rotated left one byte, substituted, and has rcon XORed into its top
      // byte. rcon doubles in GF(2^8) for each of the ten uses, and 0x80 wraps to 0x1B.
      t = SubWord((t << 8) | (t >> 24)) ^ (std::uint32_t{rcon} << 24);
      rcon = Xtime(rcon);
    }
    w[i] = w[i - 4] ^ t;
  }
  // Decryption runs the round keys backwards, the middle ones through InvMixColumns.
  for (int round = 0; round <= 10; ++round) {
    for (int c = 0; c < 4; ++c) {
      const std::uint32_t k = w[4 * (10 - round) + c];
      // The first and last round keys stay unchanged, because neither the initial AddRoundKey nor
      // the final round involves MixColumns.
      out->decrypt[4 * round + c] = (round == 0 || round == 10) ? k : InvMixColumn(k);
    }
  }
}

void Aes128EncryptBlock(const Aes128Key& key, const std::uint8_t in[16], std::uint8_t out[16]) {
  const std::uint32_t* rk = key.encrypt;
  // This is the initial AddRoundKey; the loop below runs the nine full rounds.
  std::uint32_t s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1], s2 = Load(in + 8) ^ rk[2],
                s3 = Load(in + 12) ^ rk[3];
  for (int round = 1; round < 10; ++round) {
    rk += 4;
    const std::uint32_t t0 = Te(s0, s1, s2, s3) ^ rk[0];
    const std::uint32_t t1 = Te(s1, s2, s3, s0) ^ rk[1];
    const std::uint32_t t2 = Te(s2, s3, s0, s1) ^ rk[2];
    const std::uint32_t t3 = Te(s3, s0, s1, s2) ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  // The final round has no MixColumns, so it uses the bare S-box on the shifted bytes.
  const auto last = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return Word(kSbox[B(a, 0)], kSbox[B(b, 1)], kSbox[B(c, 2)], kSbox[B(d, 3)]);
  };
  Store(last(s0, s1, s2, s3) ^ rk[0], out);
  Store(last(s1, s2, s3, s0) ^ rk[1], out + 4);
  Store(last(s2, s3, s0, s1) ^ rk[2], out + 8);
  Store(last(s3, s0, s1, s2) ^ rk[3], out + 12);
}

void Aes128DecryptBlock(const Aes128Key& key, const std::uint8_t in[16], std::uint8_t out[16]) {
  const std::uint32_t* rk = key.decrypt;
  std::uint32_t s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1], s2 = Load(in + 8) ^ rk[2],
                s3 = Load(in + 12) ^ rk[3];
  for (int round = 1; round < 10; ++round) {
    rk += 4;
    const std::uint32_t t0 = Td(s0, s3, s2, s1) ^ rk[0];
    const std::uint32_t t1 = Td(s1, s0, s3, s2) ^ rk[1];
    const std::uint32_t t2 = Td(s2, s1, s0, s3) ^ rk[2];
    const std::uint32_t t3 = Td(s3, s2, s1, s0) ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  const auto last = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return Word(kInvSbox[B(a, 0)], kInvSbox[B(b, 1)], kInvSbox[B(c, 2)], kInvSbox[B(d, 3)]);
  };
  Store(last(s0, s3, s2, s1) ^ rk[0], out);
  Store(last(s1, s0, s3, s2) ^ rk[1], out + 4);
  Store(last(s2, s1, s0, s3) ^ rk[2], out + 8);
  Store(last(s3, s2, s1, s0) ^ rk[3], out + 12);
}

void Aes128CbcEncrypt(const Aes128Key& key, const std::uint8_t iv[16], std::uint8_t* data, std::size_t n) {
  // chain points at the previous cipher block, which now lies inside data, so no copy is needed.
  // The off + 16 <= n test leaves any partial tail as it is.
  const std::uint8_t* chain = iv;
  for (std::size_t off = 0; off + 16 <= n; off += 16) {
    std::uint8_t* block = data + off;
    for (int i = 0; i < 16; ++i) block[i] ^= chain[i];
    Aes128EncryptBlock(key, block, block);
    chain = block;
  }
}

void Aes128CbcDecrypt(const Aes128Key& key, const std::uint8_t iv[16], std::uint8_t* data, std::size_t n) {
  std::uint8_t chain[16], next[16];
  std::memcpy(chain, iv, 16);
  for (std::size_t off = 0; off + 16 <= n; off += 16) {
    std::uint8_t* block = data + off;
    // The cipher block is saved before in-place decryption overwrites it, because the next block
    // chains on it.
    std::memcpy(next, block, 16);
    Aes128DecryptBlock(key, block, block);
    for (int i = 0; i < 16; ++i) block[i] ^= chain[i];
    std::memcpy(chain, next, 16);
  }
}
