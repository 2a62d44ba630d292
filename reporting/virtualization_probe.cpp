/*
 * Answers whether the processor supports virtualisation (through CPUID) and whether a hypervisor
 * runs and who made the main board (both through the system's wmic). Each answer is cached in a
 * process-wide global behind its own std::once_flag. RecordVirtualizationState combines the first
 * two answers with the firmware feature flag and writes them under the product key, where the
 * volatile report parameters read them. The Run* functions and VtSupportOfProcessor are the
 * uncached parts; the Query* functions store the answers and run under the getters' once flags.
 */
#include "reporting/virtualization_probe.h"

#include <cstring>
#include <mutex>

#include "common/product_paths.h"
#include "common/utils/process.h"
#include "common/utils/registry.h"
#include "platform/win/cpuid.h"
#include "platform/win/environment.h"
#include "platform/win/processor_features.h"
#include "platform/win/strings.h"
#include "reporting/wmic_output.h"

namespace {

// Process-wide answers; the strings are never destroyed, as detached threads read them.
int g_vt_support = -1;
// Stays -1 until the query runs, and also when wmic gave neither TRUE nor FALSE.
int g_hypervisor_present = -1;
std::string* const g_board_vendor = new std::string;

// CPUID leaf 0 returns the 12-character vendor text in EBX, EDX, ECX order, so the registers are
// copied in that order rather than in index order.
std::string VendorId() {
  int r[4];
  win::CpuIdEx(r, 0, 0);
  char text[13] = {};
  std::memcpy(text, &r[1], 4);      // EBX
  std::memcpy(text + 4, &r[3], 4);  // EDX
  std::memcpy(text + 8, &r[2], 4);  // ECX
  return text;
}

// Falls back to the usual system folder text when the folder cannot be read, does not fit in
// MAX_PATH, or cannot be converted to the ANSI code page.
std::string SystemFolderAnsi() {
  win::WCHAR folder[win::MAX_PATH] = {};
  const win::UINT n = win::GetSystemDirectoryW(folder, win::MAX_PATH);
  if (n == 0 || n >= win::MAX_PATH) return "C:\\Windows\\System32";
  char ansi[win::MAX_PATH * 2] = {};
  if (win::WideCharToMultiByte(win::CP_ACP, 0, folder, -1, ansi, sizeof ansi, nullptr, nullptr) == 0)
    return "C:\\Windows\\System32";
  return ansi;
}

}  // namespace

int VtSupportOfProcessor() {
  const std::string vendor = VendorId();
  int r[4];
  if (vendor == "GenuineIntel") {
    win::CpuIdEx(r, 1, 0);
    // Intel reports VMX in CPUID leaf 1, ECX bit 5.
    return (static_cast<unsigned>(r[2]) >> 5) & 1;
  }
  if (vendor == "AuthenticAMD") {
    win::CpuIdEx(r, static_cast<int>(0x80000001u), 0);
    // AMD reports SVM in CPUID leaf 0x80000001, ECX bit 2.
    return (static_cast<unsigned>(r[2]) >> 2) & 1;
  }
  return -1;
}

int GetVtSupport() {
  static std::once_flag once;
  // A second caller that arrives during the first call blocks until the answer is stored.
  std::call_once(once, [] { g_vt_support = VtSupportOfProcessor(); });
  return g_vt_support;
}

std::string WmicCommandLine(std::string_view arguments) {
  // By its full path: a bare "wmic" would be looked up in the installer's own
  // and the current folder first, where anybody may have left a program.
  return "\"" + SystemFolderAnsi() + "\\wbem\\WMIC.exe\" " + std::string(arguments);
}

int RunHypervisorQuery() {
  return ParseHypervisorPresent(
      utils::RunCommandAndCapture(WmicCommandLine("path Win32_ComputerSystem get HypervisorPresent")));
}

std::string RunBaseBoardQuery() {
  return ParseBaseBoardVendor(utils::RunCommandAndCapture(WmicCommandLine("BaseBoard get Manufacturer")));
}

void QueryHypervisorPresent() { g_hypervisor_present = RunHypervisorQuery(); }
void QueryBaseBoardVendor() { *g_board_vendor = RunBaseBoardQuery(); }

int GetHypervisorPresent() {
  static std::once_flag once;
  std::call_once(once, QueryHypervisorPresent);
  return g_hypervisor_present;
}

const std::string& GetBaseBoardVendor() {
  static std::once_flag once;
  std::call_once(once, QueryBaseBoardVendor);
  return *g_board_vendor;
}

void WriteVirtualizationState(int hypervisor_present, int vt_support, bool firmware_enabled) {
  const std::u16string& key = ProductPaths::Instance().ProductKey();
  if (hypervisor_present != -1)
    utils::WriteRegQword(win::HKEY_LOCAL_MACHINE, key, u"HyperVState",
                         static_cast<std::uint64_t>(static_cast<std::int64_t>(hypervisor_present)));
  int vt = 1;  // a running hypervisor counts as usable virtualisation
  if (hypervisor_present != 1) {
    // With no hypervisor and no processor answer, VtState is left as it was. For example,
    // hypervisor 0, support 1 and firmware false write VtState 0.
    if (vt_support == -1) return;
    vt = vt_support == 1 && firmware_enabled ? 1 : 0;
  }
  utils::WriteRegQword(win::HKEY_LOCAL_MACHINE, key, u"VtState", static_cast<std::uint64_t>(vt));
}

void RecordVirtualizationState() {
  const int hypervisor = GetHypervisorPresent();
  // When a hypervisor runs, the processor is not asked, because VtState is written as 1 either
  // way.
  const int support = hypervisor == 1 ? -1 : GetVtSupport();
  // Firmware enablement is asked only when the processor has the extension; otherwise it is false.
  const bool firmware = support == 1 && win::IsProcessorFeaturePresent(win::PF_VIRT_FIRMWARE_ENABLED) == 1;
  WriteVirtualizationState(hypervisor, support, firmware);
}
