/*
 * Passes debugger output texts to the timing trace when it is on, converting wide texts to UTF-8
 * first; null texts are dropped.
 */
#include "platform/win/debug_output.h"

#include "platform/internal/timing_trace.h"
#include "platform/internal/utf.h"

namespace win {

void OutputDebugStringA(const char* text) {
  if (text != nullptr && platform::TimingTraceOn()) platform::TimingTrace(text);
}

void OutputDebugStringW(LPCWSTR text) {
  if (text != nullptr && platform::TimingTraceOn()) platform::TimingTrace(platform::Utf16To8(text));
}

}  // namespace win
