// The installer log's line format and its behaviour under several threads.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "common/log.h"
#include "tests/support/machine_fixture.h"

namespace {

// Logs a format with two arguments. The entry is expected as "NamedCaller: value 7 and text", so
// the prefix is the caller's bare function name.
void NamedCaller() { Log("value {} and {}", 7, "text"); }

struct Widget {
  void Method() { Log("from a method"); }
  void WithLambda() {
    // The entry is expected under WithLambda, the enclosing method, and not under a name for the
    // lambda itself.
    [] { Log("from a lambda"); }();
  }
};

class LogTest : public testing_support::MachineTest {
 protected:
  // Reads the log that Init("kelvars_install") writes into the Temp\Kelvars folder of drive C on
  // the host.
  std::string Contents() {
    return testing_support::ReadHostFile(root_ / "drives/C/Users/user/AppData/Local/Temp/Kelvars/kelvars_install.log");
  }
};

TEST_F(LogTest, WritesNothingWithoutItsFolder) {
  // The folder is missing here. The entry is lost and the folder is not created.
  Logger::Instance().Init("kelvars_install");
  Log("lost");
  EXPECT_EQ(Contents(), "");
  EXPECT_FALSE(std::filesystem::exists(root_ / "drives/C/Users/user/AppData/Local/Temp/Kelvars"));
}

TEST_F(LogTest, BannerAndEntriesCarryTimeAndPlainFunctionName) {
  std::filesystem::create_directories(root_ / "drives/C/Users/user/AppData/Local/Temp/Kelvars");
  Logger::Instance().Init("kelvars_install");
  NamedCaller();
  Widget w;
  w.Method();
  w.WithLambda();
  Log("two\nlines");
  Logger::Instance().WriteRaw("raw {not a format}");
  // Matches a bracketed 24-character time such as "Mon Jan  1 12:00:00 2024" followed by one
  // space; "[ 123]\d" allows a space-padded day.
  const std::string time = R"(\[(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [ 123]\d \d\d:\d\d:\d\d \d{4}\] )";
  // Expected text: two blank lines, 65 '=' characters, then " log start" (two spaces after the
  // bracket) and one entry per call. The second line of a multi-line entry gets no prefix of its
  // own. WriteRaw's text has no prefix and keeps its braces, so it is not taken as a format.
  const std::regex expected("\n\n={65}\n" + time + " log start\n" + time + "NamedCaller: value 7 and text\n" + time +
                            "Method: from a method\n" + time + "WithLambda: from a lambda\n" + time +
                            "TestBody: two\nlines\nraw \\{not a format\\}\n");
  EXPECT_TRUE(std::regex_match(Contents(), expected)) << Contents();
}

TEST_F(LogTest, LinesOfSeveralThreadsNeverMix) {
  std::filesystem::create_directories(root_ / "drives/C/Users/user/AppData/Local/Temp/Kelvars");
  Logger::Instance().Init("kelvars_install");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      // Each payload is 100 copies of one letter per thread, from 'a' for thread 0 to 'h' for
      // thread 7. Any interleaving of two writes breaks the backreference in the entry regex.
      for (int i = 0; i < 200; ++i) Log("thread {} line {} {}", t, i, std::string(100, static_cast<char>('a' + t)));
    });
  for (auto& th : threads) th.join();
  std::istringstream in(Contents());
  std::string line;
  int entries = 0;
  // Made once: a sanitizer build takes long to build it for every line.
  const std::regex entry(R"(\[.{24}\] TestBody: thread (\d) line \d+ ([a-h])\2{99})");
  while (std::getline(in, line)) {
    // Skips the banner's blank and '=' lines and the start line, leaving only entries.
    if (line.empty() || line[0] == '=' || line.find("log start") != std::string::npos) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, entry)) << line;
    // The letter must match the thread number; for example, thread 3 writes 'd'.
    EXPECT_EQ(m[2].str()[0], 'a' + (m[1].str()[0] - '0'));
    ++entries;
  }
  // 8 threads times 200 lines gives 1600 entries, so none was lost or split.
  EXPECT_EQ(entries, 1600);
}

TEST(LogCallTest, PlainFunctionNames) {
  EXPECT_EQ(LogCall::PlainFunctionName("bool Install::InstallMain(int)"), "InstallMain");
  EXPECT_EQ(LogCall::PlainFunctionName("void {anonymous}::Begin()"), "Begin");
  EXPECT_EQ(LogCall::PlainFunctionName("DirectlyLaunchMarket"), "DirectlyLaunchMarket");
  // The template suffix and parameter list are dropped, as well as the return type and scope.
  EXPECT_EQ(LogCall::PlainFunctionName("std::string ns::Foo<T>::Bar(const T&) [with T = int]"), "Bar");
}

}  // namespace
