// The installer's one configuration and state record: what the command line,
// the appended install configuration and the drives decide at start-up, the
// user's choices, and the state the install engine and the windows share.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cmdline.h"

enum class InstallMode : std::int32_t { kNormal = 0, kSilentUpdate = 1, kHeadless = 2 };
enum class InstallPhase : std::int32_t { kStart = 0, kCustom = 1, kInstalling = 2, kComplete = 3 };
enum class PullupType : std::int32_t { kNone = 0, kNormal = 1, kSilent = 2 };
enum class InstallError : std::int32_t {
  kNone = 0,
  kRequestCompInfo = 1,
  kDownload = 2,
  kExecuteSetup = 3,
  kRegistry = 4,
  kExtract = 5,
  kCompInfoCode = 6,
  kMd5Mismatch = 7,
  kAnotherInstance = 101,
};

// A text that one thread may change while others read it.
class GuardedText {
 public:
  GuardedText() = default;
  explicit GuardedText(std::string initial) : text_(std::move(initial)) {}
  std::string Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  void Set(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Decides the install mode from the command line: an argument "/S" (any case,
// after the program name) selects kHeadless; otherwise the option "mode" when
// given; otherwise `current`.
std::int32_t SelectInstallMode(const cmdline::parser& options, const std::vector<std::u16string>& args,
                               std::int32_t current);

class GlobalConfig {
 public:
  static GlobalConfig& Instance();

  // Drives and folders, the appended configuration, the options, and the
  // registry values of a first installation.
  void Init();
  // Reads the configuration appended to the executable (install_config.cpp);
  // sets install_source and the configuration fields when it is valid.
  void ReadInstallConfig();
  // The install mode that this process's command line selects, else `install_mode`.
  std::int32_t ModeFromCommandLine() const;
  // Whether the runtime was installed when this process first asked.
  static bool IsInstalledOnce();

  std::int32_t ErrorCode() const { return error_code.load(); }
  void SetError(InstallError e) { error_code.store(static_cast<std::int32_t>(e)); }

  // Touched by several threads while an installation runs.
  std::atomic<std::uint8_t> quit_requested{0};
  std::atomic<std::int32_t> error_code{0};
  std::atomic<std::int32_t> detail_code[4] = {0, 0, 0, 0};
  std::atomic<std::int32_t> install_phase{0};
  std::atomic<std::int32_t> install_priority{0};
  GuardedText comp_version;
  GuardedText current_component;

  bool force_install = false;
  bool agreement_accepted = false;
  bool create_desktop_link = true;
  bool create_start_menu_link = true;
  bool auto_start = true;
  char16_t install_drive = 0;
  std::int32_t app_type = 0;
  std::int32_t install_mode = 0;
  std::int32_t pullup_type = 1;
  bool skip_user_config = false;
  bool show_install_tips = false;
  std::int32_t channel_id = 3000;
  std::int32_t build_id = 0;
  std::string app_id;
  std::string app_param;
  std::string display_name;
  const std::string installer_version = "23.1.8.0";
  std::string install_source;
  std::vector<char16_t> ssd_drives;
  std::u16string temp_dir;
  std::u16string install_dir;
  std::u16string data_dir;
  cmdline::parser cmd_parser;

 private:
  GlobalConfig();
};
