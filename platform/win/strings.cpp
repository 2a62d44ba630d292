/*
 * Converts between code pages and UTF-16 by way of UTF-8: CodePageName turns a code page into an
 * iconv name, UTF-8 itself goes through the platform UTF helpers, and every other page goes
 * through IconvConvert. The two exported calls check their arguments and flags, size the input
 * with InputLength, convert, and then either report the needed output size or copy the result out
 * without adding a terminator.
 */
#include "platform/win/strings.h"

#include <iconv.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/internal/utf.h"
#include "platform/machine.h"
#include "platform/win/error.h"

namespace win {
namespace {

// Converts through iconv for the ANSI code pages; UTF-8 stays in our own code.
// `strict`: an invalid sequence fails the conversion instead of being replaced.
bool IconvConvert(const char* to, const char* from, const std::string& in, std::string& out, bool strict = false) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Sized at four bytes per input byte plus 16, then trimmed below to what iconv actually wrote.
  out.assign(in.size() * 4 + 16, '\0');
  char* inp = const_cast<char*>(in.data());
  std::size_t inleft = in.size();
  char* outp = out.data();
  std::size_t outleft = out.size();
  while (inleft > 0) {
    if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<std::size_t>(-1)) {
      if ((errno == EILSEQ || errno == EINVAL) && strict) {
        iconv_close(cd);
        return false;
      }
      if (errno == EILSEQ || errno == EINVAL) {
        // Replace the offending unit and go on, as the system conversion does.
        const char* repl = std::strcmp(to, "UTF-8") == 0 ? "\xEF\xBF\xBD" : "?";
        std::size_t rl = std::strlen(repl);
        if (outleft < rl) break;
        std::memcpy(outp, repl, rl);
        outp += rl;
        outleft -= rl;
        std::size_t skip = std::strcmp(from, "UTF-8") == 0 ? 1 : (std::strcmp(from, "UTF-16LE") == 0 ? 2 : 1);
        if (skip > inleft) skip = inleft;
        inp += skip;
        inleft -= skip;
      } else {
        break;
      }
    }
  }
  out.resize(out.size() - outleft);
  iconv_close(cd);
  return true;
}

std::string CodePageName(UINT cp) {
  // CP_OEMCP maps to the ANSI page as well; 936 becomes "GBK" and, for example, 1252 becomes
  // "CP1252".
  if (cp == CP_ACP || cp == CP_OEMCP) cp = GetACP();
  if (cp == CP_UTF8) return "UTF-8";
  if (cp == 936) return "GBK";
  return "CP" + std::to_string(cp);
}

std::u16string Decode(UINT cp, std::string_view in) {
  std::string name = CodePageName(cp);
  if (name == "UTF-8") return platform::Utf8To16(in);
  std::string utf8;
  // When iconv does not know the page, the bytes are read as UTF-8 instead.
  if (!IconvConvert("UTF-8", name.c_str(), std::string(in), utf8)) return platform::Utf8To16(in);
  return platform::Utf8To16(utf8);
}

// MB_ERR_INVALID_CHARS: nothing when the input holds a sequence the code page does not define.
std::optional<std::u16string> DecodeStrict(UINT cp, std::string_view in) {
  std::string name = CodePageName(cp);
  if (name == "UTF-8") {
    std::u16string out = platform::Utf8To16(in);
    // Malformed input comes back as U+FFFD and so does not survive the way back.
    if (platform::Utf16To8(out) != in) return std::nullopt;
    return out;
  }
  std::string utf8;
  if (!IconvConvert("UTF-8", name.c_str(), std::string(in), utf8, true)) return std::nullopt;
  return platform::Utf8To16(utf8);
}

std::string Encode(UINT cp, std::u16string_view in, bool& lossy) {
  std::string utf8 = platform::Utf16To8(in);
  lossy = false;
  std::string name = CodePageName(cp);
  if (name == "UTF-8") return utf8;
  std::string out;
  // A page iconv does not know falls back to the UTF-8 bytes.
  if (!IconvConvert(name.c_str(), "UTF-8", utf8, out)) return utf8;
  return out;
}

template <typename C>
std::size_t InputLength(const C* src, int n) {
  // With n = -1 and "ab", the length is 3.
  if (n >= 0) return static_cast<std::size_t>(n);
  std::size_t len = 0;
  while (src[len] != 0) ++len;
  return len + 1;  // the terminating NUL is converted as well
}

}  // namespace

UINT GetACP() { return platform::Machine::Current().AnsiCodePage(); }

int MultiByteToWideChar(UINT code_page, DWORD flags, const char* src, int cb_src, WCHAR* dst, int cch_dst) {
  if (src == nullptr || cb_src == 0 || cch_dst < 0 || (cch_dst > 0 && dst == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // CP_ACP and CP_OEMCP count as UTF-8 when the machine's ANSI page is 65001.
  const bool utf8 = code_page == CP_UTF8 || ((code_page == CP_ACP || code_page == CP_OEMCP) && GetACP() == CP_UTF8);
  // Only MB_PRECOMPOSED and MB_ERR_INVALID_CHARS pass, and for UTF-8 only the latter: CP_UTF8 with
  // MB_PRECOMPOSED fails with ERROR_INVALID_FLAGS.
  if ((flags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) != 0 || (utf8 && (flags & ~MB_ERR_INVALID_CHARS) != 0)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const std::string_view input(src, InputLength(src, cb_src));
  std::u16string out;
  if (flags & MB_ERR_INVALID_CHARS) {
    std::optional<std::u16string> strict = DecodeStrict(code_page, input);
    if (!strict) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    out = std::move(*strict);
  } else {
    out = Decode(code_page, input);
  }
  // A zero cch_dst asks only for the size, so dst is not touched and may be null.
  if (cch_dst == 0) return static_cast<int>(out.size());
  // An output that does not fit writes nothing; the output ends in a NUL only when the input
  // included one, as with cb_src = -1.
  if (out.size() > static_cast<std::size_t>(cch_dst)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(out.begin(), out.end(), dst);
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT code_page, DWORD flags, const WCHAR* src, int cch_src, char* dst, int cb_dst,
                        const char* /*default_char*/, BOOL* used_default) {
  if (src == nullptr || cch_src == 0 || cb_dst < 0 || (cb_dst > 0 && dst == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Any flag at all fails, and default_char is never read.
  if (flags != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  bool lossy = false;
  std::string out = Encode(code_page, std::u16string_view(src, InputLength(src, cch_src)), lossy);
  if (used_default != nullptr) *used_default = lossy ? TRUE : FALSE;
  if (cb_dst == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<std::size_t>(cb_dst)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size());
  return static_cast<int>(out.size());
}

}  // namespace win
