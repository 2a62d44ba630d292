// Code-page conversions (MultiByteToWideChar / WideCharToMultiByte).
#pragma once
#include "platform/win/types.h"

namespace win {

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_UTF8 = 65001;

// Accepted for the ANSI code pages (the conversions here are precomposed
// already); UTF-8 takes no flags.
constexpr DWORD MB_PRECOMPOSED = 0x1;
// The input must be valid in the code page: otherwise the call fails with
// ERROR_NO_UNICODE_TRANSLATION instead of replacing what it cannot read.
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;

// cb/cch of -1 means NUL-terminated input, and the NUL is converted too.
// With a zero output size the call returns the size the output needs.
int MultiByteToWideChar(UINT code_page, DWORD flags, const char* src, int cb_src, WCHAR* dst, int cch_dst);
int WideCharToMultiByte(UINT code_page, DWORD flags, const WCHAR* src, int cch_src, char* dst, int cb_dst,
                        const char* default_char, BOOL* used_default);

// The machine's ANSI code page.
UINT GetACP();

}  // namespace win
