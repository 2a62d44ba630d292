// What the ntdll stand-in table needs of the process layer.
#pragma once
#include "platform/win/process.h"

namespace platform {

// NtQueryInformationProcess: only ProcessImageFileNameWin32 is answered.
win::NTSTATUS QueryInformationProcess(win::HANDLE process, win::PROCESSINFOCLASS info_class, void* info,
                                      win::ULONG info_length, win::ULONG* return_length);

}  // namespace platform
