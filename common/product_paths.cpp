/*
 * Builds the product's registry keys and folders from the name given to Init and reads the
 * installed state through them. Init must run before any getter, which otherwise works from empty
 * strings. The folder getters read InstallPath and the runtime's Version from the registry and
 * pass each result through Ensured, so asking for a folder creates it, and IsInstalled does the
 * same.
 */
#include "common/product_paths.h"

#include "common/utils/folders.h"
#include "common/utils/registry.h"
#include "platform/win/environment.h"
#include "platform/win/files.h"

namespace {

// Subkey names under the product key; GetRegKey uses them for every component except kRoot and
// kBox.
const char16_t* ComponentName(ProductComponent c) {
  switch (c) {
    case ProductComponent::kRoot: return u"Other";
    case ProductComponent::kRuntime: return u"Kelvars";
    case ProductComponent::kBox: return u"RodazedIza";
    case ProductComponent::kImage: return u"Image";
    case ProductComponent::kApplet: return u"Applet";
  }
  // Reached only by a value outside the enumerators.
  return u"Other";
}

std::u16string Join(const std::u16string& a, const std::u16string& b) { return a + u"\\" + b; }

// Returns the folder after making sure it exists; creation failures are ignored.
std::u16string Ensured(const std::u16string& folder) {
  if (win::GetFileAttributesW(folder.c_str()) == win::INVALID_FILE_ATTRIBUTES) utils::CreateDirectoryTree(folder);
  return folder;
}

}  // namespace

ProductPaths& ProductPaths::Instance() {
  static auto* paths = new ProductPaths;  // never destroyed
  return *paths;
}

void ProductPaths::Init(const std::u16string& product_name) {
  product_name_ = product_name;
  // For the product name Foo, product_key_ becomes SOFTWARE\Morvane\Foo and the Program Files
  // folder ends in \Morvane\Foo.
  const std::u16string suffix = u"\\Morvane\\" + product_name;
  product_key_ = u"SOFTWARE" + suffix;
  box_key_ = u"SOFTWARE\\RodazedIza";
  // The fixed fallback is used when the shell reports no such folder.
  program_files_dir_ = utils::GetSpecialFolderPath(win::CSIDL_PROGRAM_FILES).value_or(u"C:\\Program Files") + suffix;
  app_data_dir_ = utils::GetSpecialFolderPath(win::CSIDL_APPDATA).value_or(u"C:\\Program Files\\Appdata") + suffix;
}

std::u16string ProductPaths::GetRegKey(ProductComponent component) const {
  switch (component) {
    case ProductComponent::kRoot: return product_key_;
    case ProductComponent::kBox: return box_key_;
    // kRuntime gives the product key plus \Kelvars; kImage gives the product key plus \Image.
    default: return Join(product_key_, ComponentName(component));
  }
}

std::u16string ProductPaths::GetEnvKey() const { return Join(product_key_, u"Env"); }
std::u16string ProductPaths::GetStoreSettingsKey() const { return Join(product_key_, u"Settings\\VorovurUrive"); }

std::u16string ProductPaths::GetInstallPath() const {
  return Ensured(utils::ReadRegString(product_key_, u"InstallPath", program_files_dir_));
}

std::u16string ProductPaths::GetApplicationDir() const { return Ensured(Join(GetInstallPath(), u"Application")); }

std::u16string ProductPaths::GetStoreDir() const {
  return Ensured(Join(GetApplicationDir(), GetComponentVersion(ProductComponent::kRuntime)));
}

std::u16string ProductPaths::GetDbDir() const { return Ensured(Join(app_data_dir_, u"db")); }

std::u16string ProductPaths::GetComponentVersion(ProductComponent component) const {
  return utils::ReadRegString(GetRegKey(component), u"Version", kDefaultVersion);
}

std::u16string ProductPaths::GetMainVersion() const {
  return utils::ReadRegString(product_key_, u"Version", kDefaultVersion);
}

bool ProductPaths::IsInstalled() const {
  // The default version means no runtime Version value was read; in that case no folder is checked
  // or created.
  if (GetComponentVersion(ProductComponent::kRuntime) == kDefaultVersion) return false;
  const std::u16string store = GetStoreDir();
  for (const char16_t* exe : {u"VorovurUrive.exe", u"Kelvars.exe"}) {
    win::WIN32_FILE_ATTRIBUTE_DATA data;
    if (!win::GetFileAttributesExW(Join(store, exe).c_str(), win::GetFileExInfoStandard, &data)) return false;
  }
  return true;
}

bool ProductPaths::SetChannelId(std::uint32_t channel_id) const {
  win::HKEY key = nullptr;
  // Opens the 64-bit registry view. If the key cannot be opened, the value is written without a
  // check.
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, product_key_.c_str(), 0, win::KEY_READ | win::KEY_WOW64_64KEY,
                         &key) == win::ERROR_SUCCESS) {
    win::DWORD type = 0;
    std::uint64_t stored = 0;
    win::DWORD size = sizeof stored;
    const bool kept = win::RegQueryValueExW(key, u"ChannelId", nullptr, &type, reinterpret_cast<win::BYTE*>(&stored),
                                            &size) == win::ERROR_SUCCESS &&
                      type == win::REG_QWORD && stored != 0;
    win::RegCloseKey(key);
    if (kept) return true;  // a recorded channel survives later installers
  }
  return utils::WriteRegQword(win::HKEY_LOCAL_MACHINE, product_key_, u"ChannelId", channel_id);
}
