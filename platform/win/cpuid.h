// The processor identification instruction. Leaves 0x80000002-0x80000004 (the
// brand text) answer from "cpu": {"brand": "..."} in machine.json when set;
// the vendor text of leaf 0 and the virtualisation bits of leaves 1 (VMX) and
// 0x80000001 (SVM) from "processor": {"vendor_id", "vmx", "svm"}; everything
// else, and every figure left unset, comes from the host processor.
#pragma once

namespace win {

// EAX, EBX, ECX, EDX of `leaf` and `subleaf`, as the compiler intrinsic fills them.
void CpuIdEx(int registers[4], int leaf, int subleaf);

}  // namespace win
