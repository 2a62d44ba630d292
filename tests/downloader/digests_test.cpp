// Digests against published vectors and zlib, and their stop tests.
#include <zlib.h>

#include <gtest/gtest.h>

#include "downloader/digests.h"
#include "downloader/file_utils.h"
#include "tests/downloader/range_server.h"
#include "tests/support/machine_fixture.h"

namespace {

using testing_support::HostPath;
using testing_support::WriteHostFile;

// Fixture for digests: its own options with the stop event cleared, and one host file that each
// Put call overwrites, so a test can hash several contents in turn.
class DigestTest : public testing_support::MachineTest {
 protected:
  // The stop event is set while no download runs; a digest runs inside one.
  DigestTest() { options_.stop_event->reset(); }
  // Writes the bytes to the host file behind one fixed machine path and returns that Windows-style
  // path, which is the form the digest functions take.
  std::string Put(const std::string& bytes) {
    WriteHostFile(HostPath(u"C:\\d\\f.bin"), bytes);
    return "C:\\d\\f.bin";
  }
  segdl::Options options_;
};

// Checks each digest function against fixed input and hex pairs, in lower-case hex. The
// million-'a' inputs cover long files, and the empty inputs check the starting values.
TEST_F(DigestTest, KnownVectors) {
  struct Vector {
    std::string input;
    // The shared signature of md5_file, crc32_file, sha1_file and sha256_file: path and options
    // in, hex text out through the reference, status returned.
    segdl::Result (*fn)(const std::string&, const segdl::Options&, std::string&);
    std::string hex;
  };
  const std::string million_a(1000000, 'a');
  const Vector vectors[] = {
      {"", segdl::md5_file, "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", segdl::md5_file, "900150983cd24fb0d6963f7d28e17f72"},
      {"123456789", segdl::crc32_file, "cbf43926"},
      {"", segdl::crc32_file, "00000000"},
      {"abc", segdl::sha1_file, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {million_a, segdl::sha1_file, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"abc", segdl::sha256_file, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", segdl::sha256_file,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million_a, segdl::md5_file, "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto& v : vectors) {
    std::string out;
    ASSERT_EQ(v.fn(Put(v.input), options_, out), segdl::SUCCESSED);
    // Only the first 20 input characters are printed, so a failing million-byte vector does not
    // flood the output.
    EXPECT_EQ(out, v.hex) << v.input.substr(0, 20);
  }
}

// Compares crc32_file with zlib's crc32 seeded with 0 on sizes just under, at and over 1024, and
// on one much larger size. Each pattern is seeded with its own size, so the contents differ.
TEST_F(DigestTest, Crc32MatchesZlibAcrossBlockBoundaries) {
  for (std::size_t size : {1023u, 1024u, 1025u, 300000u}) {
    const std::string bytes = dltest::Pattern(size, static_cast<unsigned>(size));
    // Eight hex digits plus the terminator; %08lx keeps leading zeros, which matches the
    // fixed-width form crc32_file returns, as in "00000000" for empty input.
    char expected[9];
    std::snprintf(expected, sizeof expected, "%08lx",
                  crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    std::string out;
    ASSERT_EQ(segdl::crc32_file(Put(bytes), options_, out), segdl::SUCCESSED);
    EXPECT_EQ(out, expected);
  }
}

// Either the options' own stop event or user_stop_event turns a digest of a non-empty file into
// CANCELED, and clearing both lets it succeed.
TEST_F(DigestTest, EitherStopEventCancelsAndMissingFileFails) {
  const std::string path = Put(dltest::Pattern(5000));
  std::string out;
  options_.stop_event->set();
  EXPECT_EQ(segdl::sha256_file(path, options_, out), segdl::CANCELED);
  options_.stop_event->reset();
  segdl::Event outside;
  options_.user_stop_event = &outside;
  EXPECT_EQ(segdl::md5_file(path, options_, out), segdl::CANCELED);
  outside.reset();
  EXPECT_EQ(segdl::md5_file(path, options_, out), segdl::SUCCESSED);
  // An empty file needs no block, so nothing is there to stop.
  outside.set();
  EXPECT_EQ(segdl::crc32_file(Put(""), options_, out), segdl::SUCCESSED);
  // A missing file and a null stream fail with CALCULATE_HASH_FAILED, not CANCELED, even while the
  // user stop event is still set.
  EXPECT_EQ(segdl::md5_file("C:\\d\\missing.bin", options_, out), segdl::CALCULATE_HASH_FAILED);
  EXPECT_EQ(segdl::md5_file(static_cast<segdl::FileStream*>(nullptr), options_, out), segdl::CALCULATE_HASH_FAILED);
}

// equals_ignore_case also requires equal lengths. to_lower_ascii lowers only A to Z and leaves the
// bytes of a UTF-8 non-ASCII letter as they were.
TEST(CaseTest, EqualsIgnoringAsciiCase) {
  EXPECT_TRUE(segdl::equals_ignore_case("ABC", "abc"));
  EXPECT_FALSE(segdl::equals_ignore_case("abd", "abc"));
  EXPECT_FALSE(segdl::equals_ignore_case("abc", "abcd"));
  EXPECT_EQ(segdl::to_lower_ascii("A-Z\xC3\x84"), "a-z\xC3\x84");
}

}  // namespace
