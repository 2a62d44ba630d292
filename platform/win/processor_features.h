// Processor features and processor counts as the system reports them. Each
// answers from the "processor" section of machine.json when it sets the
// figure, else from the host (/proc/cpuinfo, the thread facility).
#pragma once
#include "platform/win/types.h"

namespace win {

constexpr DWORD PF_SECOND_LEVEL_ADDRESS_TRANSLATION = 20;
constexpr DWORD PF_VIRT_FIRMWARE_ENABLED = 21;

// TRUE when the feature is present; features the layer does not know read FALSE.
BOOL IsProcessorFeaturePresent(DWORD feature);

constexpr WORD ALL_PROCESSOR_GROUPS = 0xFFFF;
// Group 0 or all groups: the logical processors; another group: 0 with
// ERROR_INVALID_PARAMETER (one group exists here).
DWORD GetActiveProcessorCount(WORD group);

}  // namespace win
