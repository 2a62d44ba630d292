/*
 * Joins two path parts in a std::u16string, so the caller's buffer is written only once the result
 * and its NUL fit in MAX_PATH characters.
 */
#include "platform/win/shell_path.h"

#include <string>

#include "platform/internal/errors.h"

namespace win {

BOOL PathAppendW(WCHAR* path, LPCWSTR more) {
  if (path == nullptr || more == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  std::u16string out(path);
  std::u16string tail(more);
  while (!tail.empty() && tail.front() == u'\\') tail.erase(0, 1);
  if (!out.empty() && out.back() != u'\\' && !tail.empty()) out += u'\\';
  out += tail;
  if (out.size() >= MAX_PATH) return platform::Fail(ERROR_FILENAME_EXCED_RANGE);
  out.copy(path, out.size());
  path[out.size()] = 0;
  return TRUE;
}

}  // namespace win
