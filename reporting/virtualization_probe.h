// Whether the processor supports virtualisation, whether a hypervisor runs and
// who made the main board, each asked at most once per process (a second
// caller waits for the first one's answer), and the registry record of the
// first two that the volatile report parameters read.
#pragma once
#include <string>
#include <string_view>

// Once per process: 1 the processor has its virtualisation extension (VMX on
// Intel, SVM on AMD), 0 it has not, -1 it is neither Intel nor AMD.
int GetVtSupport();
// Once per process (QueryHypervisorPresent): 1, 0, or -1 without an answer.
int GetHypervisorPresent();
// Once per process (QueryBaseBoardVendor): the board maker, "" without an answer.
const std::string& GetBaseBoardVendor();

// Run the wmic queries and set the process-wide answers; called under their
// one-time initialisation by the getters above.
void QueryHypervisorPresent();
void QueryBaseBoardVendor();

// Writes "HyperVState" and "VtState" under the product key (the body of the
// detached thread that report start-up starts).
void RecordVirtualizationState();

// The parts, uncached.
int VtSupportOfProcessor();
int RunHypervisorQuery();
std::string RunBaseBoardQuery();
// "HyperVState" = hypervisor_present unless it is -1; "VtState" = 1 with a
// hypervisor, else (vt_support == 1 && firmware_enabled), not written when
// neither a hypervisor nor an answer about the processor is there.
void WriteVirtualizationState(int hypervisor_present, int vt_support, bool firmware_enabled);
// The system's own wmic by its full path, followed by `arguments` (ANSI).
std::string WmicCommandLine(std::string_view arguments);
