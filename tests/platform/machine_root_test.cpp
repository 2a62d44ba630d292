// Where a program finds its machine when KELVARS_MACHINE does not name one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;

// Each case runs mutex_holder with the argument probe. Only the case's own variables are set, and
// the test checks one of two outcomes: machine.json appears in the expected folder, or the program
// exits non-zero, prints nothing and names KELVARS_MACHINE in its error.
TEST(MachineRootTest, DefaultFolderIsOneOnlyTheUserCanChange) {
  const fs::path dir = testing_support::FreshFolder();
  const auto folder = [&](const std::string& name, fs::perms perms) {
    const fs::path p = dir / name;
    fs::create_directories(p);
    fs::permissions(p, perms);
    return p;
  };
  const fs::path data = folder("data", fs::perms(0755));
  const fs::path home = folder("home", fs::perms(0755));
  const fs::path runtime = folder("runtime", fs::perms(0700));
  // Mode 01777 is writable by everyone, with the sticky bit set.
  const fs::path shared = folder("shared", fs::perms(01777));  // as /tmp is
  const fs::path group = folder("group", fs::perms(0770));
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    fs::path machine;  // empty: the program refuses to start
  };
  std::vector<Case> cases = {
      {"XDG_DATA_HOME first", {{"XDG_DATA_HOME", data}, {"HOME", home}}, data / "kelvars/machine"},
      {"then HOME", {{"HOME", home}, {"XDG_RUNTIME_DIR", runtime}}, home / ".local/share/kelvars/machine"},
      {"then the user's runtime folder", {{"XDG_RUNTIME_DIR", runtime}}, runtime / "kelvars/machine"},
      {"none of them", {}, {}},
      {"a runtime folder everyone may write to", {{"XDG_RUNTIME_DIR", shared}}, {}},
      {"a runtime folder the group may write to", {{"XDG_RUNTIME_DIR", group}}, {}},
      {"a relative runtime folder", {{"XDG_RUNTIME_DIR", "runtime"}}, {}},
  };
  if (::geteuid() == 0) {  // only root can give a folder to another user
    // The folder keeps mode 0700 but belongs to uid and gid 65534, so only its owner, not its
    // mode, makes it foreign.
    const fs::path foreign = folder("foreign", fs::perms(0700));
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({"another user's runtime folder", {{"XDG_RUNTIME_DIR", foreign}}, {}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::ProgramOptions options;
    // Removing these first keeps the host's own values from choosing the folder; options.env then
    // adds only the case's variables.
    options.unset_env = {"KELVARS_MACHINE", "XDG_DATA_HOME", "HOME", "XDG_RUNTIME_DIR"};
    options.env = c.env;
    const auto r = testing_support::RunProgram(testing_support::BinPath("mutex_holder"), {"probe"}, options);
    if (!c.machine.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(fs::exists(c.machine / "machine.json"));
    } else {
      EXPECT_NE(r.exit_code, 0);
      EXPECT_EQ(r.out, "");  // it did nothing
      EXPECT_NE(r.err.find("KELVARS_MACHINE"), std::string::npos) << r.err;
      // A refused start must not have created kelvars inside the shared or group-writable folders
      // either, whichever case refused.
      for (const fs::path& p : {shared, group}) EXPECT_FALSE(fs::exists(p / "kelvars"));
    }
  }
}

}  // namespace
