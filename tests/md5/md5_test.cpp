// MD5 against RFC 1321's vectors and OpenSSL on lengths around block
// boundaries; the file digest on real files of the emulated machine.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <random>
#include <string>

#include "common/md5.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "tests/support/machine_fixture.h"

namespace {

using testing_support::HostPath;
using testing_support::WriteHostFile;

// Digests the whole message in one Update and returns upper-case hex, the form the RFC vectors are
// written in.
std::string Digest(const std::string& message) {
  MD5 md5;
  md5.Update(message.data(), static_cast<std::uint32_t>(message.size()));
  std::uint8_t d[16];
  md5.Final(d);
  return ToHexUpper(d, 16);
}

// Reference digest from OpenSSL. EVP_Digest sets n to the digest length, which is 16 for MD5.
std::string OpenSslMd5(const std::string& message) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(message.data(), message.size(), d, &n, EVP_md5(), nullptr);
  return ToHexUpper(d, n);
}

// The same seed gives the same bytes, so a failing length reproduces. Each byte keeps the low 8
// bits of one generator output.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(Md5, Rfc1321Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& [message, digest] : vectors) EXPECT_EQ(Digest(message), digest) << message;
}

TEST(Md5, MatchesOpenSslAcrossBlockBoundariesAndSplitUpdates) {
  unsigned seed = 1;
  // 55 bytes leave room for the padding and the 8-byte length in one block, while 56 bytes need a
  // second block. The other sizes sit on either side of 64 and 128, or span many blocks.
  for (std::size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 65536, 1000003}) {
    const std::string message = RandomBytes(n, seed++);
    const std::string expected = OpenSslMd5(message);
    EXPECT_EQ(Digest(message), expected) << n;
    // The same bytes in uneven pieces go through the partial-block buffer.
    MD5 md5;
    // Piece sizes run 1, 4, 13, 40, 24 and so on, each at most 97, so pieces start and end at
    // uneven points within blocks. The last piece is cut to what remains.
    for (std::size_t at = 0, step = 1; at < n; at += step, step = step * 3 % 97 + 1)
      md5.Update(message.data() + at, static_cast<std::uint32_t>(std::min(step, n - at)));
    std::uint8_t d[16];
    md5.Final(d);
    EXPECT_EQ(ToHexUpper(d, 16), expected) << n << " in pieces";
  }
}

TEST(Md5, ContextStartsOverAfterFinal) {
  MD5 md5;
  md5.Update("abc", 3);
  std::uint8_t d[16];
  md5.Final(d);
  // Init after Final starts a fresh digest: the result equals that of abc alone, with nothing kept
  // from the first round.
  md5.Init();
  md5.Update("abc", 3);
  md5.Final(d);
  EXPECT_EQ(ToHexUpper(d, 16), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(Md5, HexIsUpperCaseHighNibbleFirst) {
  const std::uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(ToHexUpper(bytes, 4), "000FA5FF");
  // Zero bytes give the empty string.
  EXPECT_EQ(ToHexUpper(bytes, 0), "");
}

class FileMd5 : public testing_support::MachineTest {};

TEST_F(FileMd5, DigestsFilesByTheirUtf16Path) {
  const std::u16string folder = u"C:\\Users\\user\\AppData\\Local\\Temp\\Kelvars\\";
  struct Case {
    std::u16string name;
    std::size_t size;
  };
  // Sizes around the 64 KiB read block; names outside the ANSI code page.
  const Case cases[] = {{u"empty.7z", 0},          {u"one-block.7z", 65536},  {u"block-and-one.7z", 65537},
                        {u"many.7z", 3 * 65536 + 5}, {u"ทดสอบ😀.7z", 1000}};
  unsigned seed = 7;
  for (const Case& c : cases) {
    // Each file is written on the host, then digested through its UTF-16 path and checked against
    // OpenSSL over the same bytes.
    const std::string bytes = RandomBytes(c.size, seed++);
    WriteHostFile(HostPath(folder + c.name), bytes);
    EXPECT_EQ(GetFileMd5(folder + c.name), OpenSslMd5(bytes)) << c.size;
  }
  // The empty file gives the digest of the empty message.
  EXPECT_EQ(GetFileMd5(folder + u"empty.7z"), "D41D8CD98F00B204E9800998ECF8427E");

  // A file another handle still writes (sharing reads) is read all the same.
  win::UniqueHandle writer(win::CreateFileW((folder + u"many.7z").c_str(), win::GENERIC_WRITE, win::FILE_SHARE_READ,
                                            nullptr, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(writer);
  // The open writer shares reads, and the digest still opens the file; the check is only that 32
  // hex characters come back.
  EXPECT_EQ(GetFileMd5(folder + u"many.7z").size(), 32u);
}

TEST_F(FileMd5, FilesThatCannotBeOpenedGiveNull) {
  // Files that cannot be opened yield the text null rather than an empty string: here a missing
  // file, a folder and an empty path.
  EXPECT_EQ(GetFileMd5(u"C:\\missing\\component.7z"), "null");
  EXPECT_EQ(GetFileMd5(u"C:\\Windows"), "null");  // a folder
  EXPECT_EQ(GetFileMd5(u""), "null");
}

}  // namespace
