// Every test case runs on its own emulated machine, in a fresh folder.
#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace testing_support {

// The product's key under HKEY_LOCAL_MACHINE.
inline constexpr const char16_t* kProductKey = u"SOFTWARE\\Morvane\\Kelvars";

// A fresh, empty folder for the running test: <build>/test-machines/<suite>.<test>[.<tag>].
std::filesystem::path FreshFolder(const std::string& tag = "");

// The host path of a Windows path on the current machine.
std::filesystem::path HostPath(const std::u16string& windows_path);

// Reads a whole host file; empty when missing.
std::string ReadHostFile(const std::filesystem::path& file);
void WriteHostFile(const std::filesystem::path& file, const std::string& bytes);

// A folder of its own under /tmp (/tmp/kelvars-<name>-XXXXXX), removed with
// the object: for Unix socket paths, which must stay short, and for homes of
// the helper programs. path() is empty, and the test failed, when it cannot
// be made.
class ShortHostFolder {
 public:
  explicit ShortHostFolder(const std::string& name);
  ~ShortHostFolder();
  ShortHostFolder(const ShortHostFolder&) = delete;
  ShortHostFolder& operator=(const ShortHostFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A fresh machine whose shell records the URLs it is asked to open.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Changes the machine's description; the process sees the change at once.
  void EditMachine(const std::function<void(nlohmann::json&)>& edit);
  std::filesystem::path root_;
};

}  // namespace testing_support
