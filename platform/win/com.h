// COM as the installer uses it: apartment set-up and GUIDs.
#pragma once
#include "platform/win/types.h"

namespace win {

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// The result can be set per machine ("system": {"co_initialize_result": -2147467259}).
HRESULT CoInitializeEx(void* reserved, DWORD co_init);
void CoUninitialize();
// Fails when the machine says so ("system": {"co_create_guid_result": ...}).
HRESULT CoCreateGuid(GUID* guid);

}  // namespace win
