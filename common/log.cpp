#include "common/log.h"

#include "common/utils/text.h"
#include "platform/win/debug_output.h"
#include "platform/win/environment.h"
#include "platform/win/files.h"
#include "platform/win/time.h"

std::string_view LogCall::PlainFunctionName(std::string_view pretty) {
  // The name stands before the parameter list; a lambda reports its enclosing function.
  std::string_view head = pretty.substr(0, pretty.find('('));
  if (auto scope = head.rfind("::"); scope != std::string_view::npos) head.remove_prefix(scope + 2);
  if (auto space = head.rfind(' '); space != std::string_view::npos) head.remove_prefix(space + 1);
  return head;
}

Logger& Logger::Instance() {
  static auto* logger = new Logger;  // never destroyed: threads may log while the process ends
  return *logger;
}

void Logger::Init(std::string_view name) {
  const std::u16string file_name = utils::Utf8ToUtf16(std::string(name) + ".log");
  win::WCHAR temp[win::MAX_PATH + 1] = {};
  win::GetTempPathW(win::MAX_PATH + 1, temp);
  std::u16string folder = temp;
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  folder += u"Kelvars";
  path_ = folder + u"\\" + file_name;
  file_ = win::CreateFileW(path_.c_str(), win::FILE_APPEND_DATA, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                           nullptr, win::OPEN_ALWAYS, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  WriteLocked("\n\n=================================================================\n" + TimePrefix() +
              " log start\n");
}

void Logger::WriteRaw(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  WriteLocked(std::string(text) + "\n");
}

void Logger::WriteLocked(const std::string& text) {
  win::OutputDebugStringA(text.c_str());  // a debugger sees every entry as it is written
  if (file_ == nullptr || file_ == win::INVALID_HANDLE_VALUE) return;
  win::DWORD written = 0;
  // Each entry goes out in one write, so it is on disk even if the process dies next.
  win::WriteFile(file_, text.data(), static_cast<win::DWORD>(text.size()), &written, nullptr);
}

std::string Logger::TimePrefix() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  win::SYSTEMTIME t;
  win::GetLocalTime(&t);
  return fmt::format("[{} {} {:>2} {:02}:{:02}:{:02} {}] ", kDays[t.wDayOfWeek % 7], kMonths[(t.wMonth + 11) % 12],
                     t.wDay, t.wHour, t.wMinute, t.wSecond, t.wYear);
}
