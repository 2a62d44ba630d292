// The SDK log's writer: the line format, the end line, and the move of a full
// file to its backup.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "common/utils/text.h"
#include "kestor_sdk/src/report/utils/log/log_writer.h"
#include "platform/win/environment.h"
#include "platform/win/files.h"
#include "tests/sdk/sdk_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HostPath;
using testing_support::ReadHostFile;

class LogWriterTest : public sdk_test::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    ASSERT_TRUE(win::CreateDirectoryW(u"C:\\Logs", nullptr));
  }
  static std::unique_ptr<Kestor::LogRecord> Record(std::int32_t level, const std::string& file,
                                                   const std::string& function, std::int32_t line,
                                                   const std::u16string& message) {
    auto r = std::make_unique<Kestor::LogRecord>();
    r->level = level;
    r->source_file = file;
    r->function = function;
    r->line = line;
    r->thread_id = 4321;
    r->message = message;
    win::GetLocalTime(&r->time);
    return r;
  }
  // The file's lines without their CR LF; every line must end in CR LF.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
      const auto end = text.find("\r\n", at);
      EXPECT_NE(end, std::string::npos) << "unterminated line";
      if (end == std::string::npos) break;
      out.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return out;
  }
};

constexpr char kTime[] = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3})";

TEST_F(LogWriterTest, LinesCarryTimeThreadLevelPlaceAndMessage) {
  auto writer = std::make_unique<Kestor::LogWriter>(u"C:\\Logs\\kestor_report.log");
  writer->Start();
  writer->Push(Record(0, "log.cpp", "Kestor::Logger::Start", 88, u"Start..."));
  writer->Push(Record(1, "D:\\build\\kestor_sdk\\src\\report\\kestor_client.cpp", "KestorClient::InitSDK", 77,
                      u"sdk init debug:true"));
  writer->Push(Record(2, "kestor_sdk/src/report/utils/kestorutils", "utils::LogRequest", 42, u"Run_Request"));
  writer->Push(Record(3, "storage.cpp", "RequestStorage::Init", 9, u"\u4E2D\u6587 and\nmore"));
  // Records still queued when the writer sees the stop flag are dropped.
  ASSERT_TRUE(sdk_test::WaitUntil([] {
    const std::string text = ReadHostFile(HostPath(u"C:\\Logs\\kestor_report.log"));
    return text.size() >= 6 && text.compare(text.size() - 6, 6, "more\r\n") == 0;
  }));
  ASSERT_TRUE(writer->Stop(testing_support::kPatience));
  writer->Push(Record(1, "late.cpp", "Late", 1, u"after the end"));

  const auto lines = Lines(ReadHostFile(HostPath(u"C:\\Logs\\kestor_report.log")));
  const std::vector<std::string> expected = {
      R"( \[tid=4321\]\[Info\]\[log\.cpp:Kestor::Logger::Start@:88\] Start\.\.\.)",
      R"( \[tid=4321\]\[Info\]\[kestor_client\.cpp:KestorClient::InitSDK@:77\] sdk init debug:true)",
      R"( \[tid=4321\]\[Warn\]\[kestor_sdk/src/report/utils/kestorutils:utils::LogRequest@:42\] Run_Request)",
      " \\[tid=4321\\]\\[Error\\]\\[storage\\.cpp:RequestStorage::Init@:9\\] \xE4\xB8\xAD\xE6\x96\x87 and",
      "more",
      " End\\.\\.\\.",
  };
  ASSERT_EQ(lines.size(), expected.size()) << testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string pattern = (i == 4 ? "" : kTime) + expected[i];
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(pattern))) << lines[i];
  }
}

TEST_F(LogWriterTest, AFullFileMovesToTheBackup) {
  testing_support::WriteHostFile(HostPath(u"C:\\Logs\\k.log.bak"), "an older backup\r\n");
  auto writer = std::make_unique<Kestor::LogWriter>(u"C:\\Logs\\k.log", 1000);
  writer->Start();
  const std::string line_text(100, 'x');
  // One record per batch: each waits until the writer has it in a file.
  for (int i = 0; i < 12; ++i) {
    writer->Push(Record(1, "f.cpp", "F", i, utils::Utf8ToUtf16(line_text + std::to_string(i))));
    ASSERT_TRUE(sdk_test::WaitUntil([&] {
      const std::string wanted = line_text + std::to_string(i) + "\r\n";
      return (ReadHostFile(HostPath(u"C:\\Logs\\k.log")) + ReadHostFile(HostPath(u"C:\\Logs\\k.log.bak")))
                 .find(wanted) != std::string::npos;
    })) << i;
  }
  ASSERT_TRUE(writer->Stop(testing_support::kPatience));
  const std::string backup = ReadHostFile(HostPath(u"C:\\Logs\\k.log.bak"));
  const std::string current = ReadHostFile(HostPath(u"C:\\Logs\\k.log"));
  EXPECT_EQ(backup.find("an older backup"), std::string::npos);
  EXPECT_GT(backup.size(), 1000u);
  EXPECT_LE(current.size(), 1000u);
  // Nothing lost: the first lines are in the backup, the last in the file.
  EXPECT_NE(backup.find(line_text + "0\r\n"), std::string::npos);
  EXPECT_NE(current.find(line_text + "11\r\n"), std::string::npos);
  EXPECT_NE(current.find(" End...\r\n"), std::string::npos);
}

TEST_F(LogWriterTest, AFileStillFullAtTheEndIsMovedToo) {
  // Six lines of 155 bytes stay below the limit; the end line (32 bytes) takes
  // the file past it, however the lines were batched. Records still queued when
  // the writer sees the stop flag are dropped, so the lines are in the file first.
  auto writer = std::make_unique<Kestor::LogWriter>(u"C:\\Logs\\k.log", 950);
  writer->Start();
  for (int i = 0; i < 6; ++i) writer->Push(Record(1, "f.cpp", "F", i, std::u16string(100, u'y')));
  ASSERT_TRUE(sdk_test::WaitUntil([] { return ReadHostFile(HostPath(u"C:\\Logs\\k.log")).size() == 930u; }));
  ASSERT_TRUE(writer->Stop(testing_support::kPatience));
  EXPECT_EQ(ReadHostFile(HostPath(u"C:\\Logs\\k.log.bak")).size(), 962u);
  EXPECT_EQ(win::GetFileAttributesW(u"C:\\Logs\\k.log"), win::INVALID_FILE_ATTRIBUTES);
}

}  // namespace
