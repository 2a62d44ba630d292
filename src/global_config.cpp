/*
 * Holds the installer's process-wide configuration: the constructor declares and parses the
 * integer options, Init fills in drives, folders, channel and mode, and Instance hands out one
 * object that is never destroyed. The install mode is worked out twice from the same command line;
 * the single-instance check asks before Init, while install_mode is still at its default, and Init
 * stores the result. IsInstalledOnce caches its first answer for the whole process.
 */
#include "src/global_config.h"

#include <mutex>

#include "common/log.h"
#include "common/product_paths.h"
#include "common/utils/folders.h"
#include "common/utils/registry.h"
#include "common/utils/text.h"
#include "platform/win/environment.h"
#include "platform/win/registry.h"
#include "reporting/drive_probe.h"

namespace {

bool IsHeadlessSwitch(const std::u16string& arg) {
  // Exactly "/S" or "/s"; "/silent" or "-S" do not match.
  return arg.size() == 2 && arg[0] == u'/' && (arg[1] == u'S' || arg[1] == u's');
}

// The process's arguments as CommandLineToArgvW splits its full command line.
std::vector<std::u16string> CommandLineArguments() {
  std::vector<std::u16string> args;
  int argc = 0;
  win::WCHAR** argv = win::CommandLineToArgvW(win::GetCommandLineW(), &argc);
  if (argv == nullptr) return args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  win::LocalFree(argv);
  return args;
}

std::u16string TempFolder() {
  win::WCHAR temp[win::MAX_PATH + 1] = {};
  win::GetTempPathW(win::MAX_PATH + 1, temp);
  return temp;
}

}  // namespace

std::int32_t SelectInstallMode(const cmdline::parser& options, const std::vector<std::u16string>& args,
                               std::int32_t current) {
  // Index 0 is the program name; a "/S" anywhere after it wins over "mode".
  for (std::size_t i = 1; i < args.size(); ++i)
    if (IsHeadlessSwitch(args[i])) return static_cast<std::int32_t>(InstallMode::kHeadless);
  if (options.exist("mode")) return options.get<int>("mode");
  return current;
}

GlobalConfig& GlobalConfig::Instance() {
  static auto* config = new GlobalConfig;  // never destroyed: detached threads read it until the end
  return *config;
}

GlobalConfig::GlobalConfig() {
  for (const char* name : {"force-channel", "force-install", "mode", "pullup-type", "skip-user-config",
                           "show-install-tips"})
    cmd_parser.add<int>(name, '\0', "", true, 0);
  // The parse result is not checked, so an option that is absent or malformed simply reads as not
  // present.
  cmd_parser.parse(win::CrtArgc(), win::CrtArgv());  // problems are ignored: a missing option is no error
}

std::int32_t GlobalConfig::ModeFromCommandLine() const {
  return SelectInstallMode(cmd_parser, CommandLineArguments(), install_mode);
}

bool GlobalConfig::IsInstalledOnce() {
  static std::once_flag once;
  static bool installed = false;
  // std::call_once makes concurrent first callers share a single probe; an installation finished
  // later in this process does not change the answer.
  std::call_once(once, [] { installed = ProductPaths::Instance().IsInstalled(); });
  return installed;
}

void GlobalConfig::Init() {
  Log("install version: {}", installer_version);

  DriveTable drives;
  const SsdPick pick = drives.PickSsdDrive();
  ssd_drives = drives.ssd_letters();
  const char16_t default_letter = PickLargestFixedDrive()[0];
  char16_t install_letter = default_letter;
  // The SSD takes the program folder only with more than 20 GiB free; with 15 GiB it falls back to
  // the largest fixed drive, and install_drive stays 0.
  if (pick.free_gib > 20) {
    install_drive = pick.letter;
    install_letter = pick.letter;
  }
  install_dir = std::u16string(1, install_letter) + u":\\Program Files\\Morvane\\Kelvars";
  // The data folder always goes on the largest fixed drive, whatever the SSD pick.
  data_dir = std::u16string(1, default_letter) + u":\\KelvarsData";

  temp_dir = TempFolder() + u"Kelvars";
  utils::CreateDirectoryTree(temp_dir);

  // Runs before the options are read, so "force-channel" overrides any channel the appended
  // configuration set.
  ReadInstallConfig();

  force_install = cmd_parser.exist("force-install");
  if (cmd_parser.exist("force-channel")) {
    const std::int32_t origin = channel_id;
    channel_id = cmd_parser.get<int>("force-channel");
    Log("[ForceChannel][Origin]:{} [Force]: {}", origin, channel_id);
  }

  // Only a machine without an installation gets the channel id and InstallSource written; an
  // existing installation keeps its values.
  if (!IsInstalledOnce()) {
    Log("set channel id: {}", channel_id);
    ProductPaths::Instance().SetChannelId(static_cast<std::uint32_t>(channel_id));
    utils::WriteRegString(win::HKEY_LOCAL_MACHINE, ProductPaths::Instance().ProductKey(), u"InstallSource",
                          utils::Utf8ToUtf16(install_source));
  }

  if (cmd_parser.exist("pullup-type")) pullup_type = cmd_parser.get<int>("pullup-type");
  if (cmd_parser.exist("skip-user-config")) skip_user_config = cmd_parser.get<int>("skip-user-config") != 0;
  if (cmd_parser.exist("show-install-tips")) show_install_tips = cmd_parser.get<int>("show-install-tips") != 0;

  // Decided last, after every option has been read.
  install_mode = ModeFromCommandLine();

  Log("[PullupType]: {} [InstallMode]: {}", pullup_type, install_mode);
}
