// Interrupted downloads resume from the index and fetch only what is missing:
// after a stop or a failed run the slices that were transferring start over
// and completed ones are kept; after the process was killed every slice goes
// on from its flushed bytes.
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "downloader/resume_index.h"
#include "tests/downloader/download_fixture.h"

namespace dltest {
namespace {

constexpr const char* kBigTarget = "C:\\dl\\big.7z";
const std::u16string kIndex = u"C:\\dl\\big.7z.segindex";

// The index as it stands now; false while there is none (or it is being replaced).
bool ReadIndex(segdl::IndexRecord& record) {
  const std::string bytes = testing_support::ReadHostFile(testing_support::HostPath(kIndex));
  std::string error;
  return !bytes.empty() && segdl::parse_index(bytes, record, error) == segdl::SUCCESSED;
}

// Waits until the index records bytes that satisfy `enough`. The bound only
// catches a download that never gets there.
segdl::IndexRecord AwaitIndex(const std::function<bool(const segdl::IndexRecord&)>& enough) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  segdl::IndexRecord record;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadIndex(record) && enough(record)) return record;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the index never recorded enough";
  return record;
}

// No request of the second run asks for a byte the index had as present.
void ExpectOnlyMissingFetched(const segdl::IndexRecord& index, const std::vector<LoggedRequest>& requests) {
  for (const auto& r : requests) {
    if (r.method != "GET") continue;
    ASSERT_GE(r.from(), 0) << "a whole-file request on resume";
    for (const auto& s : index.slices) {
      if (s.capacity == 0) continue;
      const long long present_to = s.begin + s.capacity - 1;
      EXPECT_FALSE(r.from() <= present_to && r.to() >= s.begin)
          << r.range << " asks again for bytes " << s.begin << "-" << present_to;
    }
  }
}

TEST_F(DownloadTest, StoppedDownloadResumesWithMissingSlicesOnly) {
  const std::string bytes = Pattern(800000);
  server_->Put("big.7z", bytes);
  segdl::Options o = FastOptions();
  o.slice_policy = 2;
  o.slice_policy_value = 8;
  o.thread_num = 2;
  // Slow enough that the stop comes long before the last slice ends, however
  // late this thread sees the index.
  const std::string slow = server_->Url("big.7z", "rate=100000*8");
  segdl::Downloader d;
  ASSERT_EQ(d.set_options(o), segdl::SUCCESSED);
  auto first = d.start(slow, kBigTarget, nullptr, nullptr, nullptr);
  AwaitIndex([](const segdl::IndexRecord& r) {
    int complete = 0;
    for (const auto& s : r.slices) complete += s.capacity == s.end - s.begin + 1;
    return complete >= 2;
  });
  d.stop();
  ASSERT_EQ(first.get(), segdl::CANCELED);
  segdl::IndexRecord index;
  ASSERT_TRUE(ReadIndex(index));

  server_->ClearLog();
  EXPECT_EQ(d.start(slow, kBigTarget, nullptr, nullptr, nullptr).get(), segdl::SUCCESSED) << log_.Text();
  EXPECT_TRUE(FileAt(kBigTarget) == bytes);
  EXPECT_TRUE(log_.Contains("Load exist slice success.\n"));
  const auto requests = server_->Requests();
  SCOPED_TRACE("requests: " + testing::PrintToString(requests));
  ExpectOnlyMissingFetched(index, requests);
}

bool Whole(const segdl::IndexSlice& s) { return s.capacity == s.end - s.begin + 1; }

// The ranges the requests asked for, in the order the server saw them.
std::vector<std::string> RangesAsked(const std::vector<LoggedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests)
    if (r.method == "GET") out.push_back(r.range);
  return out;
}

TEST_F(DownloadTest, StopDropsTheTransferringSliceAndKeepsTheCompletedOnes) {
  // One answer stops half-way and stays silent; the other slices complete.
  const std::string bytes = Pattern(400000);
  server_->Put("big.7z", bytes);
  segdl::Options o = FastOptions();
  o.slice_policy = 2;
  o.slice_policy_value = 4;
  o.thread_num = 2;
  o.timings.stall_seconds = 600;  // only the stop ends the silent answer
  const std::string url = server_->Url("big.7z", "stallbody=600*1");
  segdl::Downloader d;
  ASSERT_EQ(d.set_options(o), segdl::SUCCESSED);
  auto first = d.start(url, kBigTarget, nullptr, nullptr, nullptr);
  const segdl::IndexRecord seen = AwaitIndex([](const segdl::IndexRecord& r) {
    int whole = 0, partial = 0;
    for (const auto& s : r.slices) {
      whole += Whole(s);
      partial += s.capacity > 0 && !Whole(s);
    }
    return whole == 3 && partial == 1;
  });
  d.stop();
  ASSERT_EQ(first.get(), segdl::CANCELED);

  segdl::IndexRecord index;
  ASSERT_TRUE(ReadIndex(index));
  ASSERT_EQ(index.slices.size(), 4u);
  std::string dropped;
  for (std::size_t i = 0; i < index.slices.size(); ++i) {
    const auto& s = index.slices[i];
    if (Whole(seen.slices[i])) {
      EXPECT_TRUE(Whole(s)) << "completed slice " << i << " lost bytes";
    } else {
      EXPECT_EQ(s.capacity, 0) << "the slice that was transferring kept bytes";
      dropped = "bytes=" + std::to_string(s.begin) + "-" + std::to_string(s.end);
    }
  }

  server_->ClearLog();
  EXPECT_EQ(d.start(url, kBigTarget, nullptr, nullptr, nullptr).get(), segdl::SUCCESSED) << log_.Text();
  EXPECT_TRUE(log_.Contains("Load exist slice success.\n"));
  const auto requests = server_->Requests();
  EXPECT_EQ(RangesAsked(requests), std::vector<std::string>{dropped}) << testing::PrintToString(requests);
  EXPECT_TRUE(FileAt(kBigTarget) == bytes);
}

TEST_F(DownloadTest, RunAfterAFailedRunFetchesUnfinishedSlicesFromTheirStart) {
  // One slice at a time; the server dies half-way into the third, so the run
  // fails with two slices complete. The next run, with the server back, keeps
  // those and fetches the other two whole.
  const std::string bytes = Pattern(400000);
  server_->Put("big.7z", bytes);
  segdl::Options o = FastOptions();
  o.slice_policy = 2;
  o.slice_policy_value = 4;
  o.thread_num = 1;
  server_->Restart({"--die-after", "250000"});
  segdl::Downloader d;
  ASSERT_EQ(d.set_options(o), segdl::SUCCESSED);
  ASSERT_EQ(d.start(server_->Url("big.7z"), kBigTarget, nullptr, nullptr, nullptr).get(), segdl::SLICE_DOWNLOAD_FAILED)
      << log_.Text();
  segdl::IndexRecord index;
  ASSERT_TRUE(ReadIndex(index));
  ASSERT_EQ(index.slices.size(), 4u);
  EXPECT_TRUE(Whole(index.slices[0]));
  EXPECT_TRUE(Whole(index.slices[1]));
  EXPECT_EQ(index.slices[2].capacity, 0);
  EXPECT_EQ(index.slices[3].capacity, 0);

  server_->Restart();
  server_->ClearLog();
  EXPECT_EQ(d.start(server_->Url("big.7z"), kBigTarget, nullptr, nullptr, nullptr).get(), segdl::SUCCESSED)
      << log_.Text();
  EXPECT_TRUE(log_.Contains("Load exist slice success.\n"));
  const std::vector<std::string> unfinished{"bytes=200000-299999", "bytes=300000-399999"};
  const auto requests = server_->Requests();
  EXPECT_EQ(RangesAsked(requests), unfinished) << testing::PrintToString(requests);
  EXPECT_TRUE(FileAt(kBigTarget) == bytes);
}

TEST_F(DownloadTest, AFinishedDownloadLeavesNoSideFileOfTheIndex) {
  // A process killed between writing the index's side file and renaming it
  // leaves the side file; the download that finishes the job removes it with
  // the index, whether it resumed or started afresh.
  const std::string bytes = Pattern(300000);
  server_->Put("big.7z", bytes);
  const std::u16string side = u"C:\\dl\\big.7z.segindex.new";
  // Three seconds for the one slice: the stop comes before it ends.
  const std::string slow = server_->Url("big.7z", "rate=100000*1");
  segdl::Downloader d;
  ASSERT_EQ(d.set_options(FastOptions()), segdl::SUCCESSED);
  auto first = d.start(slow, kBigTarget, nullptr, nullptr, nullptr);
  AwaitIndex([](const segdl::IndexRecord& r) { return !r.slices.empty() && r.slices[0].capacity > 0; });
  d.stop();
  ASSERT_EQ(first.get(), segdl::CANCELED);
  const std::string index = testing_support::ReadHostFile(testing_support::HostPath(kIndex));
  ASSERT_FALSE(index.empty());
  for (bool resumed : {true, false}) {
    SCOPED_TRACE(resumed ? "resumed" : "fresh");
    testing_support::WriteHostFile(testing_support::HostPath(side), index);
    EXPECT_EQ(d.start(slow, kBigTarget, nullptr, nullptr, nullptr).get(), segdl::SUCCESSED);
    if (resumed) {
      EXPECT_TRUE(log_.Contains("Load exist slice success.\n"));
    }
    EXPECT_TRUE(FileAt(kBigTarget) == bytes);
    EXPECT_FALSE(std::filesystem::exists(testing_support::HostPath(side)));
    EXPECT_FALSE(std::filesystem::exists(testing_support::HostPath(kIndex)));
  }
}

TEST_F(DownloadTest, ChangedContentMd5RefusesTheIndex) {
  server_->Put("big.7z", Pattern(400000, 1));
  segdl::Options o = FastOptions();
  o.slice_policy = 2;
  o.slice_policy_value = 4;
  o.content_md5_enabled = true;
  // A second a slice: the stop comes while the later ones are still due.
  const std::string url = server_->Url("big.7z", "md5,rate=100000*4");
  segdl::Downloader d;
  ASSERT_EQ(d.set_options(o), segdl::SUCCESSED);
  auto first = d.start(url, kBigTarget, nullptr, nullptr, nullptr);
  AwaitIndex(
      [](const segdl::IndexRecord& r) { return !r.slices.empty() && r.slices[0].capacity == r.slices[0].end + 1; });
  d.stop();
  ASSERT_EQ(first.get(), segdl::CANCELED);
  // Same size, other bytes: a plain resume would mix both files.
  const std::string changed = Pattern(400000, 2);
  server_->Put("big.7z", changed);
  EXPECT_EQ(d.start(url, kBigTarget, nullptr, nullptr, nullptr).get(), segdl::SUCCESSED);
  EXPECT_TRUE(log_.Contains("Content md5 has changed, tmp file expired: "));
  EXPECT_TRUE(FileAt(kBigTarget) == changed);
}

TEST_F(DownloadTest, KilledDriverResumesByteIdentical) {
  const std::string bytes = Pattern(3000000);
  server_->Put("big.7z", bytes);
  // The first run's requests are slow, so the kill finds slices half done.
  const std::string url = server_->Url("big.7z", "rate=500000*3");
  // A slice of the second run that failed would give up the bytes it resumed
  // from and ask for them again: no time-out of a busy machine may end one.
  const std::vector<std::string> args = {"--threads", "2", "--slices", "3", "--flush-ms", "50",
                                         "--stall-seconds", "60", "--connect-ms", "60000", "--file-info-ms", "60000",
                                         url, kBigTarget};
  testing_support::BackgroundProgram first(testing_support::BinPath("segdl_get"), args);
  const segdl::IndexRecord seen = AwaitIndex([](const segdl::IndexRecord& r) {
    for (const auto& s : r.slices)
      if (s.capacity > 0 && s.capacity < s.end - s.begin + 1) return true;  // a slice in the middle
    return false;
  });
  first.Kill(SIGKILL);
  first.Wait();
  segdl::IndexRecord index;
  ASSERT_TRUE(ReadIndex(index));
  EXPECT_GE(index.slices.size(), seen.slices.size());

  server_->ClearLog();
  testing_support::ProgramOptions patient;
  patient.timeout = std::chrono::minutes(3);
  const auto second = testing_support::RunProgram(testing_support::BinPath("segdl_get"), args, patient);
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("result SUCCESSED"), std::string::npos);
  EXPECT_TRUE(FileAt(kBigTarget) == bytes);
  EXPECT_FALSE(testing_support::ReadHostFile(testing_support::HostPath(kIndex)).size() > 0);
  const auto requests = server_->Requests();
  SCOPED_TRACE("requests: " + testing::PrintToString(requests));
  ExpectOnlyMissingFetched(index, requests);
}

}  // namespace
}  // namespace dltest
