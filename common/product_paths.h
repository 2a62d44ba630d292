// Where the product lives: its registry keys under HKEY_LOCAL_MACHINE, its
// Program Files and application-data folders, and the folders derived from
// the installed state. Folder getters create the folder they name.
#pragma once
#include <cstdint>
#include <string>

enum class ProductComponent : std::int32_t { kRoot = 0, kRuntime = 1, kBox = 2, kImage = 3, kApplet = 4 };

class ProductPaths {
 public:
  static ProductPaths& Instance();

  void Init(const std::u16string& product_name);

  std::u16string GetRegKey(ProductComponent component) const;
  std::u16string GetEnvKey() const;
  std::u16string GetStoreSettingsKey() const;

  std::u16string GetInstallPath() const;
  std::u16string GetApplicationDir() const;
  std::u16string GetStoreDir() const;
  std::u16string GetDbDir() const;

  std::u16string GetComponentVersion(ProductComponent component) const;
  std::u16string GetMainVersion() const;
  bool IsInstalled() const;
  bool SetChannelId(std::uint32_t channel_id) const;

  const std::u16string& ProductKey() const { return product_key_; }
  const std::u16string& ProductName() const { return product_name_; }
  const std::u16string& BoxKey() const { return box_key_; }
  const std::u16string& ProgramFilesDir() const { return program_files_dir_; }
  const std::u16string& AppDataDir() const { return app_data_dir_; }

  static constexpr const char16_t* kDefaultVersion = u"1.0.0.0";

 private:
  ProductPaths() = default;

  std::u16string product_key_;
  std::u16string product_name_;
  std::u16string box_key_;
  std::u16string program_files_dir_;
  std::u16string app_data_dir_;
};
