// The resume index: its exact bytes, and which indexes a download takes up.
#include <gtest/gtest.h>

#include "downloader/resume_index.h"
#include "downloader/slice_manager.h"
#include "tests/support/machine_fixture.h"

namespace {

using testing_support::HostPath;
using testing_support::ReadHostFile;
using testing_support::WriteHostFile;

// Fixed clock for the options and the records, so ages are exact: Valid() is ten seconds old.
constexpr std::int64_t kNow = 1700000000;
// 300 bytes, split by Valid() into three slices of 100.
constexpr std::int64_t kSize = 300;

// The temp file is filled with 'x'; only its size and where it lies matter to the restore.
void PutTemp(std::int64_t size, const std::u16string& path = u"C:\\dl\\a.7z.segdl") {
  WriteHostFile(HostPath(path), std::string(static_cast<std::size_t>(size), 'x'));
}

class ResumeIndexTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    options_.target_file_path = "C:\\dl\\a.7z";
    options_.url = "https://dl.example.com/a.7z";
    options_.timings.now_seconds = [] { return kNow; };
    options_.log_functor = [this](const std::string& line) { log_ += line; };
  }
  // A record that Restore takes up with the fixture's defaults: same URL, size 300, ten seconds
  // old, first slice complete at 100 of 100, second holding 40, third empty.
  segdl::IndexRecord Valid() {
    segdl::IndexRecord r;
    // Uppercase, while Restore passes "abc", so the "content md5 in other case" case shows the
    // comparison ignores case.
    r.content_md5 = "ABC";
    r.file_size = kSize;
    r.target_tmp_file_path = "C:\\dl\\a.7z.segdl";
    r.update_time = kNow - 10;
    r.url = options_.url;
    r.slices = {{1, 0, 99, 100}, {2, 100, 199, 40}, {3, 200, 299, 0}};
    return r;
  }
  // Writes the index, restores through a fresh manager with an empty redirect URL and records how
  // many slices it held before clearing it.
  segdl::Result Restore(const std::string& index_bytes, std::int64_t size = kSize, const std::string& md5 = "abc") {
    WriteHostFile(HostPath(u"C:\\dl\\a.7z.segindex"), index_bytes);
    auto m = std::make_shared<segdl::SliceManager>(&options_, "");
    const segdl::Result r = m->restore_from_index(size, md5);
    restored_ = m->slices().size();
    m->clear();
    return r;
  }
  segdl::Options options_;
  std::string log_;
  std::size_t restored_ = 0;
};

// A URL with a space and a redirect URL must come out exactly as given, with JSON keys in sorted
// order after the magic.
TEST_F(ResumeIndexTest, WrittenIndexIsByteExact) {
  options_.url = "https://dl.example.com/a b.7z";
  auto m = std::make_shared<segdl::SliceManager>(&options_, "https://cdn.example.com/x");
  m->set_file_size(25);
  m->set_content_md5("");
  options_.slice_policy = 1;
  // The options are edited after the manager was built with their address, and create_slices still
  // uses them: 25 bytes in slices of 10 give 0-9, 10-19 and 20-24.
  options_.slice_policy_value = 10;
  ASSERT_EQ(m->create_slices(true), segdl::SUCCESSED);
  EXPECT_EQ(m->index_file_path(), "C:\\dl\\a.7z.segindex");
  ASSERT_TRUE(m->write_index_file());
  m->clear();
  EXPECT_EQ(ReadHostFile(HostPath(u"C:\\dl\\a.7z.segindex")),
            "SEGDL:SEGMENTED-DOWNLOAD(2.0)"
            "{\"content_md5\":\"\",\"file_size\":25,\"redirect_url\":\"https://cdn.example.com/x\","
            "\"slices\":[{\"begin\":0,\"capacity\":0,\"end\":9,\"index\":1},"
            "{\"begin\":10,\"capacity\":0,\"end\":19,\"index\":2},{\"begin\":20,\"capacity\":0,\"end\":24,\"index\":3}],"
            "\"target_tmp_file_path\":\"C:\\\\dl\\\\a.7z.segdl\",\"update_time\":1700000000,"
            "\"url\":\"https://dl.example.com/a b.7z\"}");
  // No side file of the index is left after a write.
  EXPECT_FALSE(std::filesystem::exists(HostPath(u"C:\\dl\\a.7z.segindex.new")));
}

// The URL holds bytes that are not valid UTF-8; dump and parse must both return, with parse
// reporting success.
TEST_F(ResumeIndexTest, BadUtf8NeverThrows) {
  segdl::IndexRecord r = Valid();
  r.url = "https://dl.example.com/\xff\xfe";
  const std::string bytes = segdl::dump_index(r);
  segdl::IndexRecord back;
  std::string error;
  EXPECT_EQ(segdl::parse_index(bytes, back, error), segdl::SUCCESSED) << error;
}

TEST_F(ResumeIndexTest, WhichIndexesAreTakenUp) {
  struct Case {
    const char* name;
    // A null make writes no index at all.
    std::function<std::string(segdl::IndexRecord&)> make;  // the index bytes
    std::function<void(segdl::Options&)> prepare;
    segdl::Result expected;
  };
  auto dump = [](segdl::IndexRecord& r) { return segdl::dump_index(r); };
  // Among the rules shown: the age limit is inclusive, 3600 seconds passes and 3601 expires; the
  // md5 and the temp path ignore case, the URL does not; a temp path outside the target's folder
  // is refused; text after a zero byte is not parsed.
  const Case cases[] = {
      {"valid", dump, nullptr, segdl::SUCCESSED},
      {"no index", nullptr, nullptr, segdl::OPEN_INDEX_FILE_FAILED},
      {"magic only", [](auto&) { return std::string(segdl::kIndexMagic); }, nullptr, segdl::INVALID_INDEX_FORMAT},
      {"other magic", [](auto& r) { return "SEGDL:SEGMENTED-DOWNLOAD(1.0)" + segdl::dump_index(r).substr(29); },
       nullptr, segdl::INVALID_INDEX_FORMAT},
      {"truncated JSON", [](auto& r) { const auto s = segdl::dump_index(r); return s.substr(0, s.size() - 9); },
       nullptr, segdl::INVALID_INDEX_FORMAT},
      {"wrong type", [](auto& r) {
         // Turns the number into a string, so the type check must refuse it.
         std::string s = segdl::dump_index(r);
         // 15 is the length of "\"file_size\":300", so exactly that key and value are replaced.
         return s.replace(s.find("\"file_size\":300"), 15, "\"file_size\":\"300\"");
       }, nullptr, segdl::INVALID_INDEX_FORMAT},
      {"text after a zero byte is ignored", [](auto& r) { return segdl::dump_index(r) + std::string(1, '\0') + "junk"; },
       nullptr, segdl::SUCCESSED},
      {"exactly at the age limit", [](auto& r) { r.update_time = kNow - 3600; return segdl::dump_index(r); },
       [](segdl::Options& o) { o.tmp_file_expired_time = 3600; }, segdl::SUCCESSED},
      {"one second past the age limit", [](auto& r) { r.update_time = kNow - 3601; return segdl::dump_index(r); },
       [](segdl::Options& o) { o.tmp_file_expired_time = 3600; }, segdl::TMP_FILE_EXPIRED},
      {"size changed", [](auto& r) { r.file_size = 299; return segdl::dump_index(r); }, nullptr,
       segdl::TMP_FILE_EXPIRED},
      {"content md5 changed", [](auto& r) { r.content_md5 = "abd"; return segdl::dump_index(r); },
       [](segdl::Options& o) { o.content_md5_enabled = true; }, segdl::TMP_FILE_EXPIRED},
      {"content md5 in other case", dump, [](segdl::Options& o) { o.content_md5_enabled = true; }, segdl::SUCCESSED},
      {"temp path empty", [](auto& r) { r.target_tmp_file_path = ""; return segdl::dump_index(r); }, nullptr,
       segdl::TMP_FILE_CANNOT_RW},
      {"temp file missing", dump,
       [](segdl::Options&) { std::filesystem::remove(HostPath(u"C:\\dl\\a.7z.segdl")); }, segdl::TMP_FILE_CANNOT_RW},
      {"temp file read-only", dump,
       [](segdl::Options&) {
         // Owner read only, so the temp file cannot be written.
         std::filesystem::permissions(HostPath(u"C:\\dl\\a.7z.segdl"), std::filesystem::perms::owner_read);
       },
       segdl::TMP_FILE_CANNOT_RW},
      {"temp file planted elsewhere", [](auto& r) { r.target_tmp_file_path = "C:\\Windows\\x.segdl"; return segdl::dump_index(r); },
       [](segdl::Options&) { PutTemp(kSize, u"C:\\Windows\\x.segdl"); }, segdl::TMP_FILE_CANNOT_RW},
      {"temp path in other case", [](auto& r) { r.target_tmp_file_path = "c:\\DL\\A.7z.SEGDL"; return segdl::dump_index(r); },
       nullptr, segdl::SUCCESSED},
      {"temp path is a folder", dump,
       [](segdl::Options&) {
         std::filesystem::remove(HostPath(u"C:\\dl\\a.7z.segdl"));
         // A folder now stands at the temp file's path.
         std::filesystem::create_directories(HostPath(u"C:\\dl\\a.7z.segdl"));
       },
       segdl::TMP_FILE_CANNOT_RW},
      {"temp file of another size", dump, [](segdl::Options&) { PutTemp(kSize + 1); }, segdl::TMP_FILE_SIZE_ERROR},
      {"url differs in case", [](auto& r) { r.url = "https://dl.example.com/A.7z"; return segdl::dump_index(r); },
       nullptr, segdl::URL_DIFFERENT},
      {"redirect url differs", [](auto& r) { r.redirect_url = "https://x/"; return segdl::dump_index(r); }, nullptr,
       segdl::REDIRECT_URL_DIFFERENT},
      {"overlapping slices", [](auto& r) { r.slices[1].begin = 90; return segdl::dump_index(r); }, nullptr,
       segdl::INVALID_INDEX_FORMAT},
      {"gap between slices", [](auto& r) { r.slices[1].begin = 101; return segdl::dump_index(r); }, nullptr,
       segdl::INVALID_INDEX_FORMAT},
      {"slice past the end", [](auto& r) { r.slices[2].end = 300; return segdl::dump_index(r); }, nullptr,
       segdl::INVALID_INDEX_FORMAT},
      {"capacity above the length", [](auto& r) { r.slices[1].capacity = 101; return segdl::dump_index(r); }, nullptr,
       segdl::INVALID_INDEX_FORMAT},
      {"negative capacity", [](auto& r) { r.slices[1].capacity = -1; return segdl::dump_index(r); }, nullptr,
       segdl::INVALID_INDEX_FORMAT},
      {"no slices", [](auto& r) { r.slices.clear(); return segdl::dump_index(r); }, nullptr,
       segdl::INVALID_INDEX_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    // Each case starts from the same options, a fresh folder and a temp file of 300 bytes.
    options_.tmp_file_expired_time = -1;
    options_.content_md5_enabled = false;
    std::filesystem::remove_all(HostPath(u"C:\\dl"));
    std::filesystem::create_directories(HostPath(u"C:\\dl"));
    PutTemp(kSize);
    // prepare runs after that reset, so it can change options or replace the temp file before the
    // restore.
    if (c.prepare) c.prepare(options_);
    segdl::IndexRecord r = Valid();
    segdl::Result got;
    // Without make the restore is called directly, because Restore would write an index; the
    // folder was just wiped, so there is none.
    if (c.make) {
      got = Restore(c.make(r));
    } else {
      auto m = std::make_shared<segdl::SliceManager>(&options_, "");
      got = m->restore_from_index(kSize, "abc");
    }
    EXPECT_EQ(got, c.expected) << segdl::result_name(got) << " " << log_;
    if (got == segdl::SUCCESSED) {
      // restored_ is set only by Restore; every case that reaches here uses it.
      EXPECT_EQ(restored_, 3u);
      EXPECT_NE(log_.find("Load exist slice success.\n"), std::string::npos);
    }
  }
}

TEST_F(ResumeIndexTest, RefusalsAreLoggedWithTheirReasons) {
  PutTemp(kSize);
  Restore(std::string(segdl::kIndexMagic));
  // rfind at position 0 checks that the log begins with the prefix, whatever reason follows.
  EXPECT_EQ(log_.rfind("Load exist slice exception: ", 0), 0u) << log_;
  log_.clear();
  segdl::IndexRecord r = Valid();
  r.file_size = 299;
  Restore(segdl::dump_index(r));
  // The index holds 299 and the restore passes 300, so the message gives old, then new.
  EXPECT_EQ(log_, "File size has changed, tmp file expired: 299 -> 300.\n");
}

}  // namespace
