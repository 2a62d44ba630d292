// Whole downloads against the local range server: the main paths, the
// server's faults, TLS, and what lands on disk.
#include <algorithm>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/downloader/download_fixture.h"

namespace dltest {
namespace {

constexpr const char* kTarget = "C:\\dl\\sub\\file.7z";

struct Case {
  const char* name;
  std::size_t size;
  std::string faults;
  std::function<void(segdl::Options&)> tweak;
  segdl::Result expected;
  // Checks on the requests the server saw.
  std::function<void(const std::vector<LoggedRequest>&)> check;
  // A line the download's log holds; none: no such check.
  const char* logged = nullptr;
};

std::size_t Count(const std::vector<LoggedRequest>& rs, const std::string& method) {
  std::size_t n = 0;
  for (const auto& r : rs) n += r.method == method;
  return n;
}

// The ranges of the GET requests, sorted: which ranges were asked, and how often.
std::vector<std::string> SortedRanges(const std::vector<LoggedRequest>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs)
    if (r.method == "GET") out.push_back(r.range);
  std::sort(out.begin(), out.end());
  return out;
}

// The HEAD requests, in the order the server saw them.
std::vector<LoggedRequest> Heads(const std::vector<LoggedRequest>& rs) {
  std::vector<LoggedRequest> out;
  std::copy_if(rs.begin(), rs.end(), std::back_inserter(out), [](const auto& r) { return r.method == "HEAD"; });
  return out;
}

void Slices(segdl::Options& o, int count, int threads) {
  o.slice_policy = 2;
  o.slice_policy_value = count;
  o.thread_num = threads;
}

const Case kCases[] = {
    {"one_byte", 1, "", nullptr, segdl::SUCCESSED, nullptr},
    {"seven_slices_three_at_once", 100 * 1024, "", [](segdl::Options& o) { Slices(o, 7, 3); }, segdl::SUCCESSED,
     [](const auto& rs) { EXPECT_EQ(Count(rs, "GET"), 7u); }},
    {"automatic_slicing_25_mib", 25u << 20, "", [](segdl::Options& o) { o.thread_num = 4; }, segdl::SUCCESSED,
     [](const auto& rs) { EXPECT_EQ(Count(rs, "GET"), 3u); }},
    {"no_content_length_without_digest", 50000, "chunked", nullptr, segdl::NOT_CLEARLY_RESULT, nullptr},
    {"bare_lf_headers", 70000, "barelf", [](segdl::Options& o) { Slices(o, 3, 2); }, segdl::SUCCESSED, nullptr},
    {"ranges_refused_one_open_slice", 60000, "noranges", [](segdl::Options& o) { o.thread_num = 4; },
     segdl::SUCCESSED,
     [](const auto& rs) {
       EXPECT_EQ(Count(rs, "GET"), 1u);
       for (const auto& r : rs) EXPECT_EQ(r.range, "");
     }},
    {"head_refused", 1000, "nohead", nullptr, segdl::FETCH_FILE_INFO_FAILED,
     [](const auto& rs) { EXPECT_EQ(Count(rs, "HEAD"), 2u); }},
    {"redirect_followed", 40000, "redirect", [](segdl::Options& o) { Slices(o, 2, 2); }, segdl::SUCCESSED, nullptr},
    {"redirect_loop_bounded", 1000, "loop", nullptr, segdl::FETCH_FILE_INFO_FAILED,
     [](const auto& rs) { EXPECT_LE(rs.size(), 2u * 11u); }},
    {"redirect_to_plain_http_refused", 1000, "tohttp", nullptr, segdl::FETCH_FILE_INFO_FAILED,
     [](const auto& rs) {
       for (const auto& r : rs) EXPECT_EQ(r.scheme, "https");
     }},
    {"whole_body_for_a_later_range", 90000, "ignoreranges", [](segdl::Options& o) { Slices(o, 3, 3); },
     segdl::SLICE_DOWNLOAD_FAILED, nullptr},
    {"whole_body_for_the_one_range", 90000, "ignoreranges", nullptr, segdl::SUCCESSED, nullptr},
    {"range_not_satisfiable", 30000, "status=416", nullptr, segdl::SLICE_DOWNLOAD_FAILED,
     [](const auto& rs) { EXPECT_EQ(Count(rs, "GET"), 3u); }},
    {"forbidden_html", 30000, "status=403", nullptr, segdl::SLICE_DOWNLOAD_FAILED, nullptr},
    {"unavailable_once", 30000, "status=503*1", nullptr, segdl::SUCCESSED, nullptr},
    {"more_bytes_than_asked_once", 90000, "overlong=5000*2", [](segdl::Options& o) { Slices(o, 3, 1); },
     segdl::SUCCESSED, nullptr},
    // The extra bytes end each transfer unwritten and fail it, so the slice
    // gives up its bytes and is tried again until its retries run out.
    {"more_bytes_than_asked_always", 90000, "overlong=5000", [](segdl::Options& o) { Slices(o, 3, 1); },
     segdl::SLICE_DOWNLOAD_FAILED, nullptr},
    // A slice that keeps its bytes has its whole range before the extra bytes came.
    {"more_bytes_than_asked_always_kept", 90000, "overlong=5000",
     [](segdl::Options& o) {
       Slices(o, 3, 1);
       o.unfinished_slice_policy = 2;
     },
     segdl::SUCCESSED, [](const auto& rs) { EXPECT_EQ(Count(rs, "GET"), 3u); }},
    // Only the slice that broke is asked for again, from its start. Which of
    // the two first requests reached the server first is up to the scheduler.
    {"short_body_then_close_once", 80000, "short*1", [](segdl::Options& o) { Slices(o, 2, 2); }, segdl::SUCCESSED,
     [](const auto& rs) {
       const auto ranges = SortedRanges(rs);
       const std::vector<std::string> first_retried{"bytes=0-39999", "bytes=0-39999", "bytes=40000-79999"};
       const std::vector<std::string> second_retried{"bytes=0-39999", "bytes=40000-79999", "bytes=40000-79999"};
       EXPECT_TRUE(ranges == first_retried || ranges == second_retried);
     }},
    // A failed slice gives up the bytes it got and asks for its range again
    // from the start, or, when told to keep them, asks only for the rest.
    {"short_body_once_retried_from_the_start", 80000, "short*1", nullptr, segdl::SUCCESSED,
     [](const auto& rs) {
       ASSERT_EQ(Count(rs, "GET"), 2u);
       EXPECT_EQ(rs.back().range, "bytes=0-79999");
     }},
    {"short_body_once_kept_retried_from_where_it_broke", 80000, "short*1",
     [](segdl::Options& o) { o.unfinished_slice_policy = 2; }, segdl::SUCCESSED,
     [](const auto& rs) {
       ASSERT_EQ(Count(rs, "GET"), 2u);
       EXPECT_EQ(rs.back().range, "bytes=40000-79999");
     }},
    // Without ranges a retry cannot continue, so it fetches the whole file again.
    {"short_body_once_without_ranges_starts_over", 60000, "noranges,short*1", nullptr, segdl::SUCCESSED,
     [](const auto& rs) {
       ASSERT_EQ(Count(rs, "GET"), 2u);
       EXPECT_EQ(rs.back().range, "");
     }},
    // An answer that falls silent is given up by the low-speed limit and its
    // slice fetched again. Spare retries: on a starved machine another answer
    // may be late as long.
    {"stall_after_headers_once", 80000, "stallbody*1",
     [](segdl::Options& o) {
       Slices(o, 2, 2);
       o.timings.stall_seconds = 2;
       o.slice_max_failed_times = 10;
     },
     segdl::SUCCESSED, [](const auto& rs) { EXPECT_GE(Count(rs, "GET"), 3u); },
     "download failed 28(Timeout was reached)"},
    // A silent file-info request is given up at its whole-request time-out and
    // asked again. On a starved machine a later attempt may time out too (before
    // the server saw it, or after): spare retries, and the first request the
    // server saw is the silent one, the last one answered.
    {"stall_before_headers_once", 20000, "stallhead*1",
     [](segdl::Options& o) {
       o.timings.file_info_timeout = std::chrono::seconds(3);
       o.fetch_file_info_retry_times = 3;
     },
     segdl::SUCCESSED,
     [](const auto& rs) {
       const auto heads = Heads(rs);
       ASSERT_GE(heads.size(), 2u);
       EXPECT_EQ(heads.front().status, 0);
       EXPECT_EQ(heads.back().status, 200);
     },
     "curl_easy_perform failed, CURLcode: 28(Timeout was reached)"},
    {"content_md5_checked", 30000, "md5", [](segdl::Options& o) { o.content_md5_enabled = true; },
     segdl::SUCCESSED, nullptr},
};

class FaultTest : public DownloadTest, public ::testing::WithParamInterface<Case> {};

TEST_P(FaultTest, EndsAsExpected) {
  const Case& c = GetParam();
  const std::string bytes = Pattern(c.size);
  server_->Put("file.7z", bytes);
  segdl::Options o = FastOptions();
  if (c.tweak) c.tweak(o);
  const RunResult run = Download(o, server_->Url("file.7z", c.faults), kTarget);
  EXPECT_EQ(run.result, c.expected) << segdl::result_name(run.result) << "\n" << log_.Text();
  EXPECT_EQ(run.results_delivered, 1);
  const std::string tmp = std::string(kTarget) + ".segdl";
  if (c.expected == segdl::SUCCESSED) {
    EXPECT_TRUE(FileAt(kTarget) == bytes) << "target differs";
    EXPECT_FALSE(ExistsAt(tmp));
    EXPECT_FALSE(ExistsAt(std::string(kTarget) + ".segindex"));
  } else {
    EXPECT_FALSE(ExistsAt(kTarget));
    // Whatever was kept is the file's own bytes: never an error page or a neighbour's range.
    const std::string kept = FileAt(tmp);
    EXPECT_EQ(kept.find("<html>"), std::string::npos);
    EXPECT_EQ(kept.find("XXXXXXXX"), std::string::npos);
  }
  if (c.logged) {
    EXPECT_TRUE(log_.Contains(c.logged)) << log_.Text();
  }
  const auto requests = server_->Requests();
  SCOPED_TRACE("requests: " + testing::PrintToString(requests));
  if (c.check) c.check(requests);
}

INSTANTIATE_TEST_SUITE_P(Server, FaultTest, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(DownloadTest, EmptyFileBecomesEmptyTargetWithoutTemporaryFiles) {
  server_->Put("empty.bin", "");
  const RunResult run = Download(FastOptions(), server_->Url("empty.bin"), kTarget);
  EXPECT_EQ(run.result, segdl::SUCCESSED);
  EXPECT_TRUE(ExistsAt(kTarget));
  EXPECT_EQ(FileAt(kTarget), "");
  EXPECT_FALSE(ExistsAt(std::string(kTarget) + ".segdl"));
  EXPECT_FALSE(ExistsAt(std::string(kTarget) + ".segindex"));
}

TEST_F(DownloadTest, DigestWithoutSizeCompletesChunkedFile) {
  const std::string bytes = Pattern(50000);
  server_->Put("file.7z", bytes);
  for (int type = 0; type <= 3; ++type) {
    segdl::Options o = FastOptions();
    o.hash_type = type;
    // The right digest of each kind, taken from a first download with a wrong one (logged).
    o.hash_value = "00";
    EXPECT_EQ(Download(o, server_->Url("file.7z", "chunked"), kTarget).result, segdl::HASH_VERIFY_NOT_PASS);
    const std::string text = log_.Text();
    const auto at = text.rfind("Temp file hash: ");
    ASSERT_NE(at, std::string::npos);
    o.hash_value = text.substr(at + 16, text.find(".\n", at) - at - 16);
    for (auto& ch : o.hash_value) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(Download(o, server_->Url("file.7z", "chunked"), kTarget).result, segdl::SUCCESSED) << type;
    EXPECT_TRUE(FileAt(kTarget) == bytes);
  }
}

TEST_F(DownloadTest, ConnectionsNeverExceedThreadNumber) {
  server_->Put("file.7z", Pattern(400000));
  segdl::Options o = FastOptions();
  Slices(o, 12, 3);
  server_->ClearLog();
  EXPECT_EQ(Download(o, server_->Url("file.7z", "rate=400000"), kTarget).result, segdl::SUCCESSED);
  EXPECT_LE(server_->MaxOpenConnections(), 3);
  const auto requests = server_->Requests();
  EXPECT_EQ(Count(requests, "GET"), 12u) << testing::PrintToString(requests);
}

TEST_F(DownloadTest, UntrustedCertificateIsRefused) {
  server_->Put("file.7z", Pattern(1000));
  EditMachine([](nlohmann::json& d) { d["network"].erase("ca_file"); });
  EXPECT_EQ(Download(FastOptions(), server_->Url("file.7z"), kTarget).result, segdl::FETCH_FILE_INFO_FAILED);
  EXPECT_FALSE(ExistsAt(kTarget));
}

TEST_F(DownloadTest, FailedDigestDropsTemporaryFileAndIndex) {
  const std::string bytes = Pattern(60000);
  server_->Put("file.7z", bytes);
  segdl::Options o = FastOptions();
  o.hash_type = 3;
  o.hash_value = std::string(64, 'a');
  EXPECT_EQ(Download(o, server_->Url("file.7z"), kTarget).result, segdl::HASH_VERIFY_NOT_PASS);
  EXPECT_FALSE(ExistsAt(std::string(kTarget) + ".segdl"));
  EXPECT_FALSE(ExistsAt(std::string(kTarget) + ".segindex"));
  // The next run cannot take up the unchecked bytes: it fetches the file again.
  server_->ClearLog();
  EXPECT_EQ(Download(o, server_->Url("file.7z"), kTarget).result, segdl::HASH_VERIFY_NOT_PASS);
  const auto requests = server_->Requests();
  EXPECT_EQ(Count(requests, "GET"), 1u) << testing::PrintToString(requests);
}

TEST_F(DownloadTest, ReadOnlyTargetKeepsFinishedFileForNextRun) {
  const std::string bytes = Pattern(30000);
  server_->Put("file.7z", bytes);
  testing_support::WriteHostFile(testing_support::HostPath(u"C:\\dl\\sub\\file.7z"), "old");
  std::filesystem::permissions(testing_support::HostPath(u"C:\\dl\\sub\\file.7z"), std::filesystem::perms::owner_read);
  EXPECT_EQ(Download(FastOptions(), server_->Url("file.7z"), kTarget).result, segdl::RENAME_TMP_FILE_FAILED);
  EXPECT_TRUE(log_.Contains("Rename file failed, GLE: 5, C:\\dl\\sub\\file.7z.segdl => C:\\dl\\sub\\file.7z.\n"));
  // Once the target may be replaced, every byte is already there: no transfer.
  std::filesystem::permissions(testing_support::HostPath(u"C:\\dl\\sub\\file.7z"), std::filesystem::perms::owner_all);
  server_->ClearLog();
  EXPECT_EQ(Download(FastOptions(), server_->Url("file.7z"), kTarget).result, segdl::SUCCESSED);
  const auto requests = server_->Requests();
  EXPECT_EQ(Count(requests, "GET"), 0u) << testing::PrintToString(requests);
  EXPECT_TRUE(FileAt(kTarget) == bytes);
}

TEST_F(DownloadTest, ProgressWithoutSizeReportsMinusOne) {
  server_->Put("file.7z", Pattern(300000));
  segdl::Options o = FastOptions();
  o.hash_type = 1;
  o.hash_value = "0";
  segdl::Downloader d;
  ASSERT_EQ(d.set_options(o), segdl::SUCCESSED);
  std::mutex m;
  std::vector<std::int64_t> totals;
  d.start(server_->Url("file.7z", "chunked,rate=1000000"), kTarget, nullptr,
          [&](std::int64_t total, std::int64_t) {
            std::lock_guard<std::mutex> lock(m);
            totals.push_back(total);
          },
          nullptr)
      .get();
  ASSERT_FALSE(totals.empty());
  for (auto t : totals) EXPECT_EQ(t, -1);
  double percent = 0;
  EXPECT_FALSE(segdl::progress_percent(-1, 5, percent));
  EXPECT_FALSE(segdl::progress_percent(0, 0, percent));
  ASSERT_TRUE(segdl::progress_percent(200, 50, percent));
  EXPECT_DOUBLE_EQ(percent, 25.0);
}

}  // namespace
}  // namespace dltest
