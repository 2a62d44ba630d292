// Named and unnamed mutexes with Windows semantics: recursive ownership by a
// thread, WAIT_ABANDONED when the owner died, names in the Global\ and
// session namespaces, ERROR_ALREADY_EXISTS on a create that opened.
#pragma once
#include "platform/win/files.h"
#include "platform/win/types.h"

namespace win {

constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;

HANDLE CreateMutexW(SECURITY_ATTRIBUTES* sa, BOOL initial_owner, LPCWSTR name);
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* sa, BOOL initial_owner, const char* name);
HANDLE OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name);
HANDLE OpenMutexA(DWORD access, BOOL inherit, const char* name);
BOOL ReleaseMutex(HANDLE mutex);

}  // namespace win
