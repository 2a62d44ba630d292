// Install::InstallComps: each downloaded component unpacked into its folder
// through the 7-Zip library that start-up wrote out, then its own Setup.exe
// run with the user's shortcut choices. The first failure ends the step.
#include "common/log.h"
#include "common/utils/folders.h"
#include "common/utils/process.h"
#include "platform/bit7z/bit7z.h"
#include "platform/win/files.h"
#include "src/component_paths.h"
#include "src/global_config.h"
#include "src/install.h"

bool Install::InstallComps() {
  GlobalConfig& config = GlobalConfig::Instance();
  std::uint64_t position = 0;
  for (const CompStruct& comp : comps) {
    config.current_component.Set(comp.name);
    NotifyInstallProgress(++position, comp.type);
    Log("start install {}", comp.name);

    const std::optional<std::u16string> archive = ComponentArchivePath(config.temp_dir, comp.name);
    const std::optional<std::u16string> folder = ComponentFolder(config.data_dir, comp.name);
    if (!archive || !folder) {
      config.SetError(InstallError::kExtract);
      config.detail_code[0].store(static_cast<std::int32_t>(win::ERROR_NO_UNICODE_TRANSLATION));
      Log("extract file fail");
      return false;
    }
    // No file of an earlier installation may survive; what cannot go shows in the setup.
    if (win::GetFileAttributesW(folder->c_str()) != win::INVALID_FILE_ATTRIBUTES) utils::RemoveTree(*folder);

    try {
      const bit7z::Bit7zLibrary library(config.temp_dir + u"\\7za.dll");
      const bit7z::BitExtractor extractor(library, bit7z::BitFormat::kSevenZip);
      extractor.Extract(*archive, *folder);
    } catch (const bit7z::BitException& e) {
      config.SetError(InstallError::kExtract);
      config.detail_code[0].store(static_cast<std::int32_t>(e.code()));
      Log("extract file fail");
      return false;
    }
    Log("extract file success");

    utils::CommandOptions options;
    if (!config.create_desktop_link) options["no-create-desktop-link"] = "";
    if (!config.create_start_menu_link) options["no-create-start-menu-link"] = "";
    // By its full path, never looked up by name in the current folder.
    const std::uint32_t result =
        utils::ShellExecuteOpen(*folder + u"\\Setup.exe", utils::BuildCommandLine(options), true, u"");
    if (result != 0) {
      config.SetError(InstallError::kExecuteSetup);
      config.detail_code[0].store(static_cast<std::int32_t>(result));
      Log("execute setup fail");
      return false;
    }
    Log("execute setup success");
    Log("install success {}", comp.name);
  }
  config.current_component.Set("");
  return true;
}
