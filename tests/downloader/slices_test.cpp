// Cutting a file into slices, and what a slice does with the bytes it receives.
#include <curl/curl.h>

#include <cstring>

#include <gtest/gtest.h>

#include "downloader/slice_manager.h"
#include "tests/support/machine_fixture.h"

namespace {

using testing_support::HostPath;
using testing_support::ReadHostFile;

// Fixture that builds each SliceManager on the shared options_ and logs into log_. It keeps every
// manager it makes so that TearDown can clear them, even when a case stops early.
class SlicesTest : public testing_support::MachineTest {
 protected:
  // The file size is set before create_slices, which must report SUCCESSED even for policies that
  // produce no slices. The manager is given a pointer to options_, so options_ has to outlive it.
  std::shared_ptr<segdl::SliceManager> Manager(std::int64_t size, bool accept_ranges = true) {
    options_.target_file_path = "C:\\s\\f.7z";
    options_.url = "https://dl.example.com/f.7z";
    // Every log line is appended to log_, so a test can search the whole run's output afterwards.
    options_.log_functor = [this](const std::string& line) { log_ += line; };
    auto m = std::make_shared<segdl::SliceManager>(&options_, "");
    m->set_file_size(size);
    EXPECT_EQ(m->create_slices(accept_ranges), segdl::SUCCESSED);
    managers_.push_back(m);
    return m;
  }
  void TearDown() override {
    for (auto& m : managers_) m->clear();
  }
  // Slice bounds as (begin, end) pairs in the manager's order. Ends are inclusive, so one slice
  // over 100 bytes reads {0, 99}.
  static std::vector<std::pair<std::int64_t, std::int64_t>> Ranges(segdl::SliceManager& m) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (auto& s : m.slices()) out.emplace_back(s->begin(), s->end());
    return out;
  }
  segdl::Options options_;
  std::string log_;
  std::vector<std::shared_ptr<segdl::SliceManager>> managers_;
};

TEST_F(SlicesTest, Policies) {
  using R = std::vector<std::pair<std::int64_t, std::int64_t>>;
  struct Case {
    std::int64_t size;
    std::int32_t policy;
    std::int64_t value;
    R expected;
  };
  // Policy 0 cuts 10 MiB pieces but leaves a file of up to 15 MiB whole: 15728641 bytes give
  // 10485760 bytes, then the remaining 5242881. Policy 2 is a count, and the last slice takes the
  // remainder: 100 / 3 gives 33, 33, 34. Policy 1 is a slice size: 40 gives 40, 40, 20. A count of
  // zero or above the size, a size of zero, or an unknown policy gives no slices.
  const Case cases[] = {
      {15728640, 0, 0, {{0, 15728639}}},
      {15728641, 0, 0, {{0, 10485759}, {10485760, 15728640}}},
      {25 << 20, 0, 0, {{0, 10485759}, {10485760, 20971519}, {20971520, 26214399}}},
      {100, 2, 3, {{0, 32}, {33, 65}, {66, 99}}},
      {100, 2, 0, {}},
      {100, 2, 101, {}},
      {100, 1, 1000, {{0, 99}}},
      {100, 1, 40, {{0, 39}, {40, 79}, {80, 99}}},
      {100, 1, 0, {}},
      {100, 9, 5, {}},
  };
  for (const auto& c : cases) {
    options_.slice_policy = c.policy;
    options_.slice_policy_value = c.value;
    auto m = Manager(c.size);
    EXPECT_EQ(Ranges(*m), c.expected) << c.size << " " << c.policy << " " << c.value;
    // The .segdl file is sized to the whole file in every case, including the cases with no
    // slices.
    EXPECT_EQ(std::filesystem::file_size(HostPath(u"C:\\s\\f.7z.segdl")), static_cast<std::uintmax_t>(c.size));
    // The next case reuses the same target path, so this manager is cleared first.
    m->clear();
  }
}

TEST_F(SlicesTest, NoSizeOrNoRangesGiveOneOpenSlice) {
  // A size of -1 (unknown) or a server without ranges each yields one slice, whose end of -1
  // leaves it open.
  for (auto [size, ranges] : {std::pair<std::int64_t, bool>{-1, true}, {5000, false}}) {
    auto m = Manager(size, ranges);
    ASSERT_EQ(m->slices().size(), 1u);
    EXPECT_EQ(m->slices().front()->index(), 0);
    EXPECT_EQ(m->slices().front()->end(), -1);
    m->clear();
  }
  EXPECT_NE(log_.find("<0> [0~-1] (*), Disk: 0, Buffer: 0\r\n"), std::string::npos);
}

class SliceDataTest : public SlicesTest {
 protected:
  // With policy 2 and value 2, the 100-byte file splits into slices 0-49 and 50-99. The multi
  // handle exists before any slice starts.
  void SetUp() override {
    SlicesTest::SetUp();
    multi_ = curl_multi_init();
    options_.slice_policy = 2;
    options_.slice_policy_value = 2;
    m_ = Manager(100);
  }
  // Slices are stopped on the multi handle before the managers are cleared and before the handle
  // itself is cleaned up.
  void TearDown() override {
    for (auto& s : m_->slices()) s->stop(multi_);
    SlicesTest::TearDown();
    curl_multi_cleanup(multi_);
  }
  // Starts slice n with the given cache size. It then feeds the status line and, when given, a
  // Content-Range line, as if they were headers arriving from the server.
  std::shared_ptr<segdl::Slice> Started(int n, std::int64_t cache, const char* status, const char* range) {
    auto it = m_->slices().begin();
    std::advance(it, n);
    auto s = *it;
    EXPECT_EQ(s->start(multi_, cache, -1), segdl::SUCCESSED);
    s->on_header_line(status, std::strlen(status));
    if (range) s->on_header_line(range, std::strlen(range));
    return s;
  }
  // Closing the target file first makes its written bytes readable through the host copy.
  std::string File() {
    m_->target_file()->close();
    return ReadHostFile(HostPath(u"C:\\s\\f.7z.segdl"));
  }
  CURLM* multi_ = nullptr;
  std::shared_ptr<segdl::SliceManager> m_;
};

// Trace with a 10-byte cache. The first 4 bytes stay cached. Adding 8 more would make 12, so the 4
// go to disk (capacity 4) and the 8 are cached. The 20-byte chunk exceeds the cache, so the 8 are
// flushed and the 20 are written directly, giving 4 + 8 + 20 = 32 on disk.
TEST_F(SliceDataTest, CacheFillsFlushesAndPassesLargeChunks) {
  auto s = Started(0, 10, "HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 0-49/100\r\n");
  EXPECT_TRUE(s->on_received_data("aaaa", 4));
  EXPECT_EQ(s->capacity(), 0);
  EXPECT_EQ(s->cache_used(), 4);
  EXPECT_TRUE(s->on_received_data("bbbbbbbb", 8));  // does not fit: the cache goes to disk first
  EXPECT_EQ(s->capacity(), 4);
  EXPECT_EQ(s->cache_used(), 8);
  EXPECT_TRUE(s->on_received_data("cccccccccccccccccccc", 20));  // larger than the cache: straight to disk
  EXPECT_EQ(s->capacity(), 32);
  EXPECT_EQ(s->cache_used(), 0);
  EXPECT_EQ(m_->downloaded_bytes(), 32);
  EXPECT_EQ(File().substr(0, 32), "aaaabbbbbbbbcccccccccccccccccccc");
}

// The second slice is filled first, so any of the first slice's 10 extra bytes landing past offset
// 49 would show up as 'A' in its half.
TEST_F(SliceDataTest, BytesBeyondTheRangeNeverReachTheNeighbour) {
  auto second = Started(1, 0, "HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 50-99/100\r\n");
  ASSERT_TRUE(second->on_received_data(std::string(50, 'B').data(), 50));
  auto first = Started(0, 16, "HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 0-49/100\r\n");
  // Data beyond the range 0-49 is refused and marks the slice overflowed. Flushing its cache
  // afterwards still leaves only its own 50 bytes in the file.
  EXPECT_FALSE(first->on_received_data(std::string(60, 'A').data(), 60));
  EXPECT_TRUE(first->overflowed());
  first->flush_cache();
  EXPECT_EQ(File(), std::string(50, 'A') + std::string(50, 'B'));
}

TEST_F(SliceDataTest, OnlyAMatchingPartialAnswerIsWritten) {
  // A whole-file answer for the second half, or a range that starts elsewhere, is refused.
  auto s = Started(1, 0, "HTTP/1.1 200 OK\r\n", nullptr);
  EXPECT_FALSE(s->on_received_data("zz", 2));
  // A slice is stopped before it is started again for the next answer.
  s->stop(multi_);
  s = Started(1, 0, "HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 0-49/100\r\n");
  EXPECT_FALSE(s->on_received_data("zz", 2));
  s->stop(multi_);
  // A redirect's headers are forgotten at the next status line.
  s = Started(1, 0, "HTTP/1.1 302 Found\r\n", "Content-Range: bytes 50-99/100\r\n");
  // This new status line drops the Content-Range that came with the 302, so data is refused until
  // a fresh range arrives.
  s->on_header_line("HTTP/1.1 206 Partial Content\r\n", std::strlen("HTTP/1.1 206 Partial Content\r\n"));
  EXPECT_FALSE(s->on_received_data("zz", 2));
  // Spaces between the range and the line end are accepted.
  s->on_header_line("Content-Range: bytes 50-99/100  \r\n", std::strlen("Content-Range: bytes 50-99/100  \r\n"));
  EXPECT_TRUE(s->on_received_data("zz", 2));
  // The file was sized up front and slice 0 never wrote, so its half reads as zero bytes, followed
  // by the two bytes at offset 50.
  EXPECT_EQ(File().substr(0, 52), std::string(50, '\0') + "zz");
}

}  // namespace
