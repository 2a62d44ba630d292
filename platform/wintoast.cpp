/*
 * Emulates the toast kit. Names and flags come from the machine description's "ui" object.
 * initialize decides from them whether toasts work and whether they also go to the desktop.
 * showToast logs each toast as a calls-log line and may then pass it to the DesktopNotifier. One
 * mutex guards the names, both flags, the id counter and the kept handlers; it is held while
 * logging but released around the desktop call. initialize must follow setAppName and
 * setAppUserModelId, since it reads them once and showToast only checks the flags it set.
 */
#include "platform/wintoast.h"

#include <chrono>

#include "platform/desktop_notifications.h"
#include "platform/internal/utf.h"
#include "platform/machine.h"
#include "platform/trace.h"

namespace WinToastLib {
namespace {

// A toast the desktop has not shown within this time, connection included,
// counts as failed: the program goes on without it. A test machine whose
// desktop may be slow to answer sets a longer one ("ui": {"toast_show_ms": N}).
std::chrono::milliseconds ShowBound() {
  // Used when "ui" is missing or not an object, or the key is missing, not an integer, or zero or
  // below; e.g. "toast_show_ms": 0 gives 2000 ms, 5000 gives 5000 ms.
  constexpr std::chrono::milliseconds kDefault{2000};
  const nlohmann::json& d = platform::Machine::Current().Description();
  const auto ui = d.find("ui");
  if (ui == d.end() || !ui->is_object()) return kDefault;
  const auto v = ui->find("toast_show_ms");
  if (v == ui->end() || !v->is_number_integer() || v->get<std::int64_t>() <= 0) return kDefault;
  return std::chrono::milliseconds(v->get<std::int64_t>());
}

// A missing "ui", a non-object "ui", a missing key or a non-boolean value all yield fallback, so
// "toasts": "no" counts as unset.
bool UiFlag(const char* key, bool fallback) {
  const nlohmann::json& d = platform::Machine::Current().Description();
  const auto ui = d.find("ui");
  if (ui == d.end() || !ui->is_object()) return fallback;
  const auto v = ui->find(key);
  return v != ui->end() && v->is_boolean() ? v->get<bool>() : fallback;
}

// Any value not listed, kDefault included, is logged as "default".
const char* OptionText(WinToastTemplate::AudioOption o) {
  switch (o) {
    case WinToastTemplate::AudioOption::kSilent: return "silent";
    case WinToastTemplate::AudioOption::kLoop: return "loop";
    default: return "default";
  }
}

// Any value not listed, kSystem included, is logged as "system".
const char* DurationText(WinToastTemplate::Duration d) {
  switch (d) {
    case WinToastTemplate::Duration::kShort: return "short";
    case WinToastTemplate::Duration::kLong: return "long";
    default: return "system";
  }
}

// How long the desktop keeps it, as long as the system's toasts stay.
int ExpireMs(WinToastTemplate::Duration d) {
  switch (d) {
    case WinToastTemplate::Duration::kShort: return 7000;
    case WinToastTemplate::Duration::kLong: return 25000;
    default: return -1;  // the desktop's own choice
  }
}

// Maps the desktop's close code to the handler's enum: 1 timed out, 2 user cancelled, any other
// code, e.g. 3, kApplicationHidden.
IWinToastHandler::DismissalReason Dismissal(std::uint32_t reason) {
  switch (reason) {
    case 1: return IWinToastHandler::DismissalReason::kTimedOut;
    case 2: return IWinToastHandler::DismissalReason::kUserCanceled;
    default: return IWinToastHandler::DismissalReason::kApplicationHidden;  // closed on request or by the desktop
  }
}

}  // namespace

// kText02 holds two lines and any other type one, so setTextField below drops kSecondLine on a
// kText01 template.
WinToastTemplate::WinToastTemplate(Type type) : texts_(type == Type::kText02 ? 2 : 1) {}

void WinToastTemplate::setTextField(const std::u16string& text, TextField field) {
  const auto i = static_cast<std::size_t>(field);
  if (i < texts_.size()) texts_[i] = text;
}

void WinToastTemplate::setAudioPath(const std::u16string& path) { audio_path_ = path; }
void WinToastTemplate::setAudioOption(AudioOption option) { audio_option_ = option; }
void WinToastTemplate::setDuration(Duration duration) { duration_ = duration; }

WinToast* WinToast::instance() {
  // Created on the first call; function-local static initialisation is thread-safe, so concurrent
  // first calls get the same kit.
  static auto* kit = new WinToast;  // never destroyed
  return kit;
}

void WinToast::setAppName(const std::u16string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  app_name_ = name;
}

void WinToast::setAppUserModelId(const std::u16string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  app_id_ = id;
}

bool WinToast::initialize() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each call re-evaluates, so calling again after a name was set empty turns the kit off.
  initialised_ = UiFlag("toasts", true) && !app_name_.empty() && !app_id_.empty();
  // With "desktop_notifications": false or no notifier, initialize still succeeds but toasts stay
  // log-only.
  desktop_ = initialised_ && UiFlag("desktop_notifications", true) && platform::DesktopNotifier::Get() != nullptr;
  platform::RecordCall(std::string("wintoast.initialize ") + (initialised_ ? "1" : "0"));
  return initialised_;
}

std::int64_t WinToast::showToast(const WinToastTemplate& toast, std::unique_ptr<IWinToastHandler> handler) {
  platform::DesktopNotification notification;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returning here skips the log line, and the handler is destroyed on return without being
    // told.
    if (!initialised_ || UiFlag("toast_show_fails", false)) return -1;
    std::string line = "wintoast.show " + platform::Utf16To8(app_id_);
    // An empty text still adds its separator, so a kText02 toast always logs two text columns.
    for (const auto& text : toast.texts()) line += " | " + platform::Utf16To8(text);
    line += " | " + platform::Utf16To8(toast.audioPath()) + " | " + OptionText(toast.audioOption()) + " | " +
            DurationText(toast.duration());
    platform::RecordCall(line);
    if (!desktop_) {
      // Without a desktop no callback ever comes, so the handler is kept in handlers_ for the
      // process's life rather than destroyed.
      if (handler) handlers_.push_back(std::move(handler));
      return ++last_id_;
    }
    // Only app_name_ is copied under the lock; the rest uses the local notification and the
    // template.
    notification.app_name = platform::Utf16To8(app_name_);
  }
  // Shown without the lock: the handler may show another toast from its callbacks.
  const auto& texts = toast.texts();
  // The first text is the summary and the rest join the body with newlines; e.g. texts
  // {"A","B","C"} give summary "A" and body "B\nC".
  notification.summary = texts.empty() ? "" : platform::Utf16To8(texts[0]);
  for (std::size_t i = 1; i < texts.size(); ++i)
    notification.body += (i > 1 ? "\n" : "") + platform::Utf16To8(texts[i]);
  notification.expire_ms = ExpireMs(toast.duration());
  notification.silent = toast.audioOption() == WinToastTemplate::AudioOption::kSilent;
  // Shared so that both callbacks hold the same handler; it lives as long as either lambda copy.
  std::shared_ptr<IWinToastHandler> told(std::move(handler));
  platform::DesktopNotificationEvents events;
  events.activated = [told] {
    if (told) told->toastActivated();
  };
  events.closed = [told](std::uint32_t reason) {
    if (told) told->toastDismissed(Dismissal(reason));
  };
  std::string error;
  // ShowBound is read on each call, so a changed description takes effect with the next toast.
  switch (platform::DesktopNotifier::Get()->Show(notification, std::move(events), ShowBound(), error)) {
    case platform::DesktopNotifier::Result::kShown: break;
    case platform::DesktopNotifier::Result::kNoBus: {
      // Nothing listens where the session's bus should be: as on a machine
      // without a desktop, the toast is in the log alone.
      std::lock_guard<std::mutex> lock(mutex_);
      if (told) handlers_.push_back(std::move(told));
      return ++last_id_;
    }
    case platform::DesktopNotifier::Result::kFailed:
      // The failure is logged and the handler told on the caller's thread; no id is taken.
      platform::RecordCall("wintoast.failed " + error);
      if (told) told->toastFailed();
      return -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Ids advance only for shown or log-only toasts, so failed ones leave no gap.
  return ++last_id_;
}

}  // namespace WinToastLib
