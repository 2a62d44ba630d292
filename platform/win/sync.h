// Named and unnamed mutexes and semaphores with Windows semantics: recursive
// ownership of a mutex by a thread, WAIT_ABANDONED when the owner died,
// counted semaphores with a maximum, names in the Global\ and session
// namespaces, ERROR_ALREADY_EXISTS on a create that opened. The security
// attributes decide who may open a new object (see security.h).
#pragma once
#include "platform/win/files.h"
#include "platform/win/types.h"

namespace win {

constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x1F0003;
constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;
constexpr DWORD ERROR_TOO_MANY_POSTS = 298;

HANDLE CreateMutexW(SECURITY_ATTRIBUTES* sa, BOOL initial_owner, LPCWSTR name);
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* sa, BOOL initial_owner, const char* name);
HANDLE OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name);
HANDLE OpenMutexA(DWORD access, BOOL inherit, const char* name);
BOOL ReleaseMutex(HANDLE mutex);

// An existing semaphore keeps its count and maximum.
HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES* sa, LONG initial_count, LONG maximum_count, LPCWSTR name);
HANDLE OpenSemaphoreW(DWORD access, BOOL inherit, LPCWSTR name);
// Fails with ERROR_TOO_MANY_POSTS (count unchanged) past the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count);

// Signals one object (releases a mutex, posts a semaphore once) and waits on
// another. A wake-up posted between the two steps is never lost: it stays in
// the semaphore's count.
DWORD SignalObjectAndWait(HANDLE to_signal, HANDLE to_wait_on, DWORD timeout_ms, BOOL alertable);

}  // namespace win
