// The packet encryption: the own AES-128 against FIPS-197 and OpenSSL, the
// padding, gzip against zlib, Base64, the RSA wrap and the session key.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include <cctype>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kestor_sdk/src/report/crypto/aes128.h"
#include "kestor_sdk/src/report/crypto/base64.h"
#include "kestor_sdk/src/report/crypto/body_cipher.h"
#include "kestor_sdk/src/report/crypto/gzip.h"
#include "kestor_sdk/src/report/crypto/rsa_wrap.h"
#include "kestor_sdk/src/report/crypto/transport_key.h"
#include "kestor_sdk/src/report/report_settings.h"
#include "tests/report/hex.h"
#include "tests/support/machine_fixture.h"
#include "tools/report_server/server_crypto.h"

namespace {

using report_test::Hex;
using report_test::ToHex;

// Tests the report crypto against independent references. The block cipher is checked against the
// FIPS-197 examples. Its CBC mode and the body cipher are checked against OpenSSL, gzip against
// zlib, Base64 against the RFC 4648 vectors, and the RSA wrap and session key against the test
// server's private key. Random inputs come from fixed-seed mt19937 generators, so each run sees
// the same bytes. One 1024-bit key pair, built on first use by TestKeys, is shared by every test.
// TransportKeyTest edits the MachineTest machine description to make individual crypto API calls
// fail.
std::string RandomBytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// The returned pointer is valid only while the string lives and is not resized.
const std::uint8_t* U(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// OpenSSL's AES-128-CBC without padding, the reference.
std::string OpensslCbc(const std::string& key, const std::string& iv, const std::string& in, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, U(key), U(iv), encrypt ? 1 : 0);
  // With padding off, the input must be whole 16-byte blocks, and the output has the same length
  // as the input.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(in.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1, U(in), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  // Trims the spare room down to what the update and final calls actually wrote.
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

// zlib's own gzip, at another level than the program's.
std::string ZlibGzip(const std::string& in, int level) {
  z_stream z{};
  // Window bits 31, that is 15 plus 16, make zlib write a gzip wrapper instead of a zlib one; 9 is
  // the memory level.
  deflateInit2(&z, level, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the whole stream, so a single Z_FINISH call must complete it.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = const_cast<Bytef*>(U(in));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

const report_server::KeyPair& TestKeys() {
  // The pair is built once and never freed, so all tests share one key and pay for 1024-bit
  // generation only once.
  static const auto* keys = new report_server::KeyPair(report_server::MakeRsaKeyPair(1024));
  return *keys;
}

TEST(Aes128Test, ReproducesTheFips197Examples) {
  struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Vector vectors[] = {
      // Appendix B, the cipher example.
      {"2B 7E 15 16 28 AE D2 A6 AB F7 15 88 09 CF 4F 3C", "32 43 F6 A8 88 5A 30 8D 31 31 98 A2 E0 37 07 34",
       "39 25 84 1D 02 DC 09 FB DC 11 85 97 19 6A 0B 32"},
      // Appendix C.1, AES-128.
      {"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF",
       "69 C4 E0 D8 6A 7B 04 30 D8 CD B7 80 70 B4 C5 5A"},
  };
  for (const auto& v : vectors) {
    Aes128Key key;
    Aes128ExpandKey(U(Hex(v.key)), &key);
    const std::string plain = Hex(v.plain);
    std::string out(16, '\0');
    Aes128EncryptBlock(key, U(plain), reinterpret_cast<std::uint8_t*>(out.data()));
    EXPECT_EQ(ToHex(out), v.cipher);
    std::string back(16, '\0');
    Aes128DecryptBlock(key, U(out), reinterpret_cast<std::uint8_t*>(back.data()));
    EXPECT_EQ(ToHex(back), v.plain);
  }
  // Appendix A.1: the last round key of the expansion.
  Aes128Key key;
  Aes128ExpandKey(U(Hex(vectors[0].key)), &key);
  // Words 40 to 43 form the last round key of the expanded schedule; its first and last words are
  // compared here.
  EXPECT_EQ(key.encrypt[40], 0xD014F9A8u);
  EXPECT_EQ(key.encrypt[43], 0xB6630CA6u);
}

// The key also serves as the IV on both sides. Lengths run from 0 to 79 whole blocks, so empty
// input is included.
TEST(Aes128Test, CbcMatchesOpensslOnRandomKeysAndLengths) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 200; ++round) {
    const std::string key = RandomBytes(rng, 16);
    const std::string plain = RandomBytes(rng, 16 * (rng() % 80));
    std::string mine = plain;
    Aes128Key k;
    Aes128ExpandKey(U(key), &k);
    // Encrypts in place, and the decrypt below works on the same buffer to restore the plaintext.
    Aes128CbcEncrypt(k, U(key), reinterpret_cast<std::uint8_t*>(mine.data()), mine.size());
    ASSERT_EQ(mine, OpensslCbc(key, key, plain, true)) << "round " << round;
    Aes128CbcDecrypt(k, U(key), reinterpret_cast<std::uint8_t*>(mine.data()), mine.size());
    ASSERT_EQ(mine, plain);
  }
}

TEST(BodyCipherTest, PadsOneToSixteenBytesAndOpensslReadsIt) {
  const std::string key = "93d1e6af02c7b45e";
  std::mt19937 rng(99);
  std::set<std::size_t> pads_seen;
  for (std::size_t n = 0; n < 64 && pads_seen.size() < 16; ++n) {
    const std::string clear = RandomBytes(rng, n);  // incompressible: the gzip length steps by one
    TagBuffer gz;
    ASSERT_TRUE(GzipCompress(clear.data(), clear.size(), &gz));
    const auto cipher = EncryptBody(clear, key);
    ASSERT_TRUE(cipher);
    // The cipher text is the gzip stream plus 1 to 16 pad bytes, each equal to the pad length. A
    // gzip length that is already a multiple of 16 therefore gets a full extra block.
    const std::size_t pad = cipher->size() - gz.bytes.size();
    ASSERT_GE(pad, 1u);
    ASSERT_LE(pad, 16u);
    ASSERT_EQ(cipher->size() % 16, 0u);
    pads_seen.insert(pad);
    const std::string opened = OpensslCbc(key, key, *cipher, false);  // the IV is the key
    EXPECT_EQ(opened, gz.bytes + std::string(pad, static_cast<char>(pad)));
    // The test server's own decrypt and gunzip must recover the same clear bytes.
    EXPECT_EQ(report_server::Gunzip(report_server::AesCbcDecrypt(key, *cipher), 1 << 20), clear);
    const auto back = DecryptBody(*cipher, key);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, clear);
  }
  EXPECT_EQ(pads_seen.size(), 16u);

  // Empty input, a length that is not whole blocks and blocks with no gzip inside all fail to
  // decrypt, and a key that is not 16 bytes refuses to encrypt.
  EXPECT_FALSE(DecryptBody("", key));
  EXPECT_FALSE(DecryptBody(std::string(17, 'x'), key));  // not whole blocks
  EXPECT_FALSE(DecryptBody(std::string(32, 'x'), key));  // no gzip inside
  EXPECT_FALSE(EncryptBody("abc", "short"));
}

TEST(GzipTest, RoundTripsAgainstZlib) {
  std::mt19937 rng(7);
  // Lengths include zero and each side of 16384, up to a body larger than 65536.
  for (std::size_t n : {0u, 1u, 1000u, 16383u, 16384u, 16385u, 70000u}) {
    SCOPED_TRACE(n);
    std::string clear = RandomBytes(rng, n);
    // The first half becomes a run of one letter, so each stream holds both repeated and random
    // data.
    for (std::size_t i = 0; i < n / 2; ++i) clear[i] = 'a';  // half compressible
    TagBuffer gz;
    ASSERT_TRUE(GzipCompress(clear.data(), clear.size(), &gz));
    EXPECT_EQ(report_server::Gunzip(gz.bytes, 1 << 20), clear);
    const std::string theirs = ZlibGzip(clear, 9);
    TagBuffer back;
    ASSERT_TRUE(GzipDecompress(theirs.data(), theirs.size(), &back, 1 << 20));
    EXPECT_EQ(back.bytes, clear);
  }
  const std::string gz = ZlibGzip(std::string(100000, 'z'), 6);
  TagBuffer out;
  EXPECT_TRUE(GzipDecompress((gz + "trailing").data(), gz.size() + 8, &out, 1 << 20));  // after the end: ignored
  out = {};
  EXPECT_FALSE(GzipDecompress(gz.data(), gz.size() - 9, &out, 1 << 20));  // stream cut short
  out = {};
  // 100000 bytes inflate one byte past a 99999-byte cap, which must count as failure.
  EXPECT_FALSE(GzipDecompress(gz.data(), gz.size(), &out, 99999));  // inflates beyond the cap
  out = {};
  EXPECT_FALSE(GzipDecompress("not gzip at all", 15, &out, 1 << 20));
  EXPECT_FALSE(GzipDecompress(nullptr, 0, &out, 1 << 20));
}

TEST(Base64Test, EncodesTheRfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE", "//4="},
  };
  for (const auto& [in, out] : vectors) EXPECT_EQ(Base64Encode(in, std::strlen(in)), out);
  // 128 bytes form 42 full groups of three plus two left over, giving 43 groups of four
  // characters: 172 characters ending in a single =, with no line breaks.
  const std::string wrapped = Base64Encode(std::string(128, '\x5A').data(), 128);
  EXPECT_EQ(wrapped.size(), 172u);
  EXPECT_EQ(wrapped.back(), '=');
}

TEST(RsaWrapTest, WrapsUnderThePublicKeyAndRefusesOtherKeys) {
  // A 1024-bit RSA result is 128 bytes, which is 172 Base64 characters, and the private key
  // unwraps it to the 16-character key.
  const std::string wrapped = RsaPublicEncrypt(TestKeys().public_pem, "0123456789ABCDEF");
  ASSERT_EQ(wrapped.size(), 172u);
  EXPECT_EQ(report_server::UnwrapSessionKey(TestKeys().private_pem, wrapped), "0123456789ABCDEF");
  EXPECT_NE(RsaPublicEncrypt(TestKeys().public_pem, "0123456789ABCDEF"), wrapped);  // random padding

  // The default placeholder has the server key's shape: 268 characters, one Base64 line, RSA-1024.
  EXPECT_EQ(std::strlen(kDefaultServerPublicKeyPem), 268u);
  EXPECT_EQ(RsaPublicEncrypt(kDefaultServerPublicKeyPem, "0123456789ABCDEF").size(), 172u);

  // An empty text, a PEM whose body holds no key, and a valid P-256 EC key each give an empty
  // string instead of a wrap.
  EXPECT_EQ(RsaPublicEncrypt("", "x"), "");
  EXPECT_EQ(RsaPublicEncrypt("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----", "x"), "");
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, ec);
  char* pem = nullptr;
  // The memory BIO's data is not NUL-terminated, so the returned length sizes the string.
  const long n = BIO_get_mem_data(bio, &pem);
  EXPECT_EQ(RsaPublicEncrypt(std::string(pem, static_cast<std::size_t>(n)), "x"), "");
  BIO_free(bio);
  EVP_PKEY_free(ec);
}

// Each block starts from the two default texts, so a failed generation can be recognised by the
// defaults being left in place.
class TransportKeyTest : public testing_support::MachineTest {
 protected:
  TransportKeyBlock Defaults() const { return {kDefaultWrappedSessionKeyText, kDefaultSessionKeyText}; }
};

// Three rounds must give three distinct 16-character uppercase hex keys, each wrapped to 172
// characters that the private key opens to the same key.
TEST_F(TransportKeyTest, FreshKeyIsSixteenUpperHexCharactersWrappedForTheServer) {
  std::set<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    TransportKeyBlock block = Defaults();
    ASSERT_TRUE(GenerateTransportKey(TestKeys().public_pem, &block));
    ASSERT_EQ(block.key_text.size(), 16u);
    for (char c : block.key_text) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'));
    EXPECT_EQ(block.wrapped_key_text.size(), 172u);
    EXPECT_EQ(report_server::UnwrapSessionKey(TestKeys().private_pem, block.wrapped_key_text), block.key_text);
    keys.insert(block.key_text);
  }
  EXPECT_EQ(keys.size(), 3u);
}

TEST_F(TransportKeyTest, DefaultsStayWhenNoKeyCanBeMade) {
  const std::pair<const char*, std::int64_t> failures[] = {
      {"acquire_context_error", 0x80090016},  // NTE_BAD_KEYSET
      {"gen_random_error", 0x80090020},
      {"release_context_error", 87},
  };
  for (const auto& [call, error] : failures) {
    SCOPED_TRACE(call);
    // The machine description makes the named crypto API call fail with the paired code, one call
    // per round, and both default texts must survive.
    EditMachine([&](nlohmann::json& d) { d["crypto_api"] = {{call, error}}; });
    TransportKeyBlock block = Defaults();
    EXPECT_FALSE(GenerateTransportKey(TestKeys().public_pem, &block));
    EXPECT_EQ(block.key_text, kDefaultSessionKeyText);
    EXPECT_EQ(block.wrapped_key_text, kDefaultWrappedSessionKeyText);
  }
  // With the failure removed, the key text alone decides: text that is not a PEM fails and leaves
  // the defaults, while the real key succeeds on the same block.
  EditMachine([](nlohmann::json& d) { d.erase("crypto_api"); });
  TransportKeyBlock block = Defaults();
  EXPECT_FALSE(GenerateTransportKey("no key", &block));  // no wrap: both texts stay
  EXPECT_EQ(block.key_text, kDefaultSessionKeyText);
  EXPECT_TRUE(GenerateTransportKey(TestKeys().public_pem, &block));
}

// The default session key must be exactly 16 characters, and one character added to the wrapped
// default is also refused. A 16-character app key is accepted and read back through ReportAppKey.
TEST(ReportSettingsTest, RefusesDefaultKeysOfTheWrongLength) {
  ReportSettings s;
  EXPECT_EQ(s.default_session_key_text, "93d1e6af02c7b45e");
  s.default_session_key_text = "short";
  EXPECT_FALSE(SetReportSettings(s));
  s = ReportSettings{};
  s.default_wrapped_session_key_text += "A";
  EXPECT_FALSE(SetReportSettings(s));
  s = ReportSettings{};
  s.app_key = "ABCDEFGHIJKLMNOP";
  EXPECT_TRUE(SetReportSettings(s));
  EXPECT_EQ(ReportAppKey(), "ABCDEFGHIJKLMNOP");
}

}  // namespace
