// The processor identification instruction. Leaves 0x80000002-0x80000004 (the
// brand text) answer from "cpu": {"brand": "..."} in machine.json when set;
// every other leaf, and the brand when unset, comes from the host processor.
#pragma once

namespace win {

// EAX, EBX, ECX, EDX of `leaf` and `subleaf`, as the compiler intrinsic fills them.
void CpuIdEx(int registers[4], int leaf, int subleaf);

}  // namespace win
