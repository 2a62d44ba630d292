// The toast kit: notifications in the system's action centre. On the emulated
// machine every toast is a line in the calls log:
//   wintoast.show <app user model id> | <line 1> | <line 2> | <audio> | <option> | <duration>
// and, when the host has a desktop session bus, also a desktop notification
// (line 1 its summary, line 2 its body) whose click, close or refusal reach
// the toast's handler, on a thread of the kit's own. "ui":
// {"desktop_notifications": false} in the description keeps toasts in the log,
// as does a bus address where nothing takes connections.
// The system offers toasts unless the description says "ui": {"toasts": false}
// (initialise then fails); "ui": {"toast_show_fails": true} makes showing fail.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace WinToastLib {

// Told what became of a toast; the kit keeps it until the toast is gone.
class IWinToastHandler {
 public:
  enum class DismissalReason { kUserCanceled, kApplicationHidden, kTimedOut };
  virtual ~IWinToastHandler() = default;
  virtual void toastActivated() const = 0;
  virtual void toastActivated(int action_index) const = 0;
  virtual void toastDismissed(DismissalReason reason) const = 0;
  virtual void toastFailed() const = 0;
};

class WinToastTemplate {
 public:
  enum class Type { kText01, kText02 };
  enum class TextField { kFirstLine = 0, kSecondLine = 1 };
  enum class AudioOption { kDefault, kSilent, kLoop };
  enum class Duration { kSystem, kShort, kLong };

  explicit WinToastTemplate(Type type);
  void setTextField(const std::u16string& text, TextField field);
  // A system sound such as "ms-winsoundevent:Notification.Default".
  void setAudioPath(const std::u16string& path);
  void setAudioOption(AudioOption option);
  void setDuration(Duration duration);

  const std::vector<std::u16string>& texts() const { return texts_; }
  const std::u16string& audioPath() const { return audio_path_; }
  AudioOption audioOption() const { return audio_option_; }
  Duration duration() const { return duration_; }

 private:
  std::vector<std::u16string> texts_;
  std::u16string audio_path_;
  AudioOption audio_option_ = AudioOption::kDefault;
  Duration duration_ = Duration::kSystem;
};

class WinToast {
 public:
  // The process's one kit.
  static WinToast* instance();
  void setAppName(const std::u16string& name);
  void setAppUserModelId(const std::u16string& id);
  // True when the system offers toasts and the names are set.
  bool initialize();
  // The toast's id (from 1), or -1 when the kit is not initialised or the
  // system refuses it (a desktop that refuses it, or has not shown it within
  // 2 s, also tells the handler, toastFailed). It returns within about 2 s
  // whatever the bus does. Each toast's handler hears at most one of
  // activated, dismissed and failed.
  std::int64_t showToast(const WinToastTemplate& toast, std::unique_ptr<IWinToastHandler> handler);

 private:
  WinToast() = default;
  std::mutex mutex_;
  std::u16string app_name_;
  std::u16string app_id_;
  bool initialised_ = false;
  bool desktop_ = false;  // toasts also go to the host's desktop
  std::int64_t last_id_ = 0;
  std::vector<std::shared_ptr<IWinToastHandler>> handlers_;  // of toasts that are never gone
};

}  // namespace WinToastLib
