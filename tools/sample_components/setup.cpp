// Setup.exe of a sample component: what a component's own setup program does
// when the installer runs it after unpacking. It reads component.json beside
// it, records its arguments, writes the component's "Version" under the
// product key, puts the programs it carries into the store folder
// (<install path>\Application\<runtime version>) and the application folder,
// makes the shortcuts the options allow, and ends with the configured code.
//
// component.json: {"name", "version", "version_key" (subkey of the product
// key, e.g. "Kelvars" for the runtime), "store_programs", "application_programs",
// "shortcuts" (bool), "exit_code"}.
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/product_paths.h"
#include "common/utils/folders.h"
#include "common/utils/registry.h"
#include "common/utils/text.h"
#include "platform/process_start.h"
#include "platform/win/windows.h"
#include "tools/store_standins/record.h"

namespace {

std::u16string OwnFolder() {
  win::WCHAR buf[32768];
  const win::DWORD n = win::GetModuleFileNameW(nullptr, buf, 32768);
  std::u16string path(buf, n < 32768 ? n : 0);
  return path.substr(0, path.find_last_of(u'\\'));
}

nlohmann::json ReadDescription(const std::u16string& folder) {
  const std::u16string path = folder + u"\\component.json";
  win::UniqueHandle file(win::CreateFileW(path.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                          win::OPEN_EXISTING, 0, nullptr));
  std::string text;
  char buf[4096];
  win::DWORD got = 0;
  while (file && win::ReadFile(file.get(), buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
  auto j = nlohmann::json::parse(text, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

bool HasOption(const std::vector<std::u16string>& args, std::u16string_view name) {
  for (const auto& a : args)
    if (a == name) return true;
  return false;
}

bool CopyPrograms(const nlohmann::json& names, const std::u16string& from, const std::u16string& to) {
  if (!names.is_array()) return true;
  utils::CreateDirectoryTree(to);
  bool ok = true;
  for (const auto& n : names) {
    const std::u16string name = utils::Utf8ToUtf16(n.get<std::string>());
    ok = win::CopyFileW((from + u"\\" + name).c_str(), (to + u"\\" + name).c_str(), win::FALSE) && ok;
  }
  return ok;
}

// A shortcut stand-in: a small file naming its target.
bool MakeShortcut(int csidl, const std::u16string& subfolder, const std::u16string& target) {
  win::WCHAR folder[win::MAX_PATH];
  if (win::FAILED(win::SHGetFolderPathW(nullptr, csidl, nullptr, win::SHGFP_TYPE_CURRENT, folder))) return false;
  std::u16string dir = folder;
  if (!subfolder.empty()) dir += u"\\" + subfolder;
  utils::CreateDirectoryTree(dir);
  const std::u16string link = dir + u"\\墨岚云匣.lnk";
  win::UniqueHandle file(win::CreateFileW(link.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                          win::FILE_ATTRIBUTE_NORMAL, nullptr));
  const std::string text = utils::Utf16ToUtf8(target);
  win::DWORD written = 0;
  return file && win::WriteFile(file.get(), text.data(), static_cast<win::DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  const std::u16string own = OwnFolder();
  const nlohmann::json c = ReadDescription(own);
  const std::string name = c.value("name", "");
  standins::RecordStart("Setup.exe", {{"component", name}});

  std::vector<std::u16string> args;
  int count = 0;
  if (win::WCHAR** split = win::CommandLineToArgvW(win::GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.emplace_back(split[i]);
    win::LocalFree(split);
  }

  ProductPaths& paths = ProductPaths::Instance();
  paths.Init(u"Kelvars");
  bool ok = true;
  const std::string key = c.value("version_key", "");
  if (!key.empty()) {
    ok = utils::WriteRegString(win::HKEY_LOCAL_MACHINE, paths.ProductKey() + u"\\" + utils::Utf8ToUtf16(key),
                               u"Version", utils::Utf8ToUtf16(c.value("version", ""))) &&
         ok;
  }
  if (c.contains("store_programs")) ok = CopyPrograms(c["store_programs"], own, paths.GetStoreDir()) && ok;
  if (c.contains("application_programs"))
    ok = CopyPrograms(c["application_programs"], own, paths.GetApplicationDir()) && ok;
  if (c.value("shortcuts", false)) {
    const std::u16string launcher = paths.GetApplicationDir() + u"\\KelvarsLauncher.exe";
    if (!HasOption(args, u"--no-create-desktop-link")) ok = MakeShortcut(win::CSIDL_DESKTOP, u"", launcher) && ok;
    if (!HasOption(args, u"--no-create-start-menu-link"))
      ok = MakeShortcut(win::CSIDL_PROGRAMS, u"墨岚云匣", launcher) && ok;
  }
  if (!ok) return 1;
  return c.value("exit_code", 0);
}
