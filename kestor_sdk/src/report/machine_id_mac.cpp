// The network adapter address of the machine identifier.
#include <cstring>
#include <string>
#include <vector>

#include "kestor_sdk/src/report/seq_id_generator.h"
#include "platform/win/environment.h"
#include "platform/win/iphlpapi.h"
#include "platform/win/modules.h"
#include "platform/win/netbios.h"
#include "platform/win/registry.h"
#include "platform/win/shell_path.h"
#include "platform/win/strings.h"

namespace XRMacID {
namespace {

// Bytes offered to GetAdaptersInfo in its single call.
constexpr std::size_t kAdapterBuffer = 11264;
// The adapter's name plus \Connection, as a subkey of this key, holds its MediaSubType and
// PnpInstanceID.
constexpr const char16_t* kNetworkClassKey =
    u"System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

// Checks six bytes; also applied to the start of the NetBIOS status buffer, where the adapter
// address lies.
bool AllZero(const std::uint8_t* mac) {
  for (int i = 0; i < 6; ++i)
    if (mac[i] != 0) return false;
  return true;
}

// 0 a wired PCI adapter, 1 media type 2, 2 other media type 1, 3 anything else
// (also when the adapter's connection key cannot be read).
int RankAdapter(const char* adapter_name) {
  win::HKEY network = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kNetworkClassKey, 0, win::KEY_READ, &network) != win::ERROR_SUCCESS)
    return 3;
  std::u16string sub;
  // Each byte of the adapter name becomes one UTF-16 unit.
  for (const char* p = adapter_name; *p != '\0'; ++p) sub += static_cast<char16_t>(static_cast<unsigned char>(*p));
  sub += u"\\Connection";
  win::HKEY connection = nullptr;
  const bool opened =
      win::RegOpenKeyExW(network, sub.c_str(), 0, win::KEY_READ, &connection) == win::ERROR_SUCCESS;
  win::RegCloseKey(network);
  if (!opened) return 3;
  win::DWORD type = 0, media = 0, size = sizeof media;
  // The media type must be exactly one DWORD in size, or the adapter ranks 3.
  const bool media_ok = win::RegQueryValueExW(connection, u"MediaSubType", nullptr, &type,
                                              reinterpret_cast<win::BYTE*>(&media), &size) == win::ERROR_SUCCESS &&
                        size == sizeof media;
  // The instance id is read into 259 bytes of the ANSI code page.
  win::WCHAR pnp[259] = {};
  // One WCHAR is held back, so the zero-filled last slot always terminates the string.
  win::DWORD pnp_size = sizeof pnp - sizeof(win::WCHAR);
  bool pnp_ok = win::RegQueryValueExW(connection, u"PnpInstanceID", nullptr, &type, reinterpret_cast<win::BYTE*>(pnp),
                                      &pnp_size) == win::ERROR_SUCCESS &&
                (type == win::REG_SZ || type == win::REG_EXPAND_SZ);
  win::RegCloseKey(connection);
  if (pnp_ok) {
    const int ansi = win::WideCharToMultiByte(win::CP_ACP, 0, pnp, -1, nullptr, 0, nullptr, nullptr);
    pnp_ok = ansi > 0 && ansi <= 259;
  }
  if (!media_ok || !pnp_ok) return 3;
  const std::u16string id(pnp);
  // rfind at position 0 is a prefix test: media 1 with an id starting "PCI" ranks 0.
  if (media == 1 && id.rfind(u"PCI", 0) == 0) return 0;
  if (media == 2) return 1;
  if (media == 1) return 2;
  return 3;
}

// Loads iphlpapi.dll by its full system-directory path and resolves GetAdaptersInfo at run time.
// Returns false when the library, the function or the list is unavailable, or when the chosen
// address is all zero.
bool GetAdapterMac(std::uint8_t mac[6]) {
  std::memset(mac, 0, 6);
  win::WCHAR path[win::MAX_PATH] = {};
  win::GetSystemDirectoryW(path, win::MAX_PATH);
  win::PathAppendW(path, u"iphlpapi.dll");
  win::HMODULE library = win::LoadLibraryW(path);
  if (library == nullptr) return false;
  auto get_adapters = win::ProcAs<win::GetAdaptersInfoFn>(win::GetProcAddress(library, "GetAdaptersInfo"));
  if (get_adapters != nullptr) {
    std::vector<win::IP_ADAPTER_INFO> buffer(kAdapterBuffer / sizeof(win::IP_ADAPTER_INFO));
    win::ULONG size = static_cast<win::ULONG>(kAdapterBuffer);
    // One call: a list that does not fit leaves the address to NetBIOS.
    if (get_adapters(buffer.data(), &size) == win::ERROR_SUCCESS) {
      int chosen_rank = 4;
      for (const win::IP_ADAPTER_INFO* a = buffer.data(); a != nullptr; a = a->Next) {
        const int rank = RankAdapter(a->AdapterName);
        // The first adapter is taken whatever its type, as is any later one while the address is
        // still zero. Later adapters replace it only if they are Ethernet or PPP with a strictly
        // lower rank, so ties keep the earlier one. Example: a rank-3 first adapter followed by a
        // PCI Ethernet adapter of rank 0 gives the second one's address.
        if (AllZero(mac)) {
          std::memcpy(mac, a->Address, 6);
          chosen_rank = rank;
        } else if ((a->Type == win::MIB_IF_TYPE_ETHERNET || a->Type == win::MIB_IF_TYPE_PPP) && rank < chosen_rank) {
          std::memcpy(mac, a->Address, 6);
          chosen_rank = rank;
        }
      }
    }
  }
  win::FreeLibrary(library);
  return !AllZero(mac);
}

bool GetNetbiosMac(std::uint8_t mac[6]) {
  win::LANA_ENUM lanas{};
  win::NCB ncb{};
  ncb.ncb_command = win::NCBENUM;
  ncb.ncb_buffer = reinterpret_cast<win::UCHAR*>(&lanas);
  ncb.ncb_length = sizeof lanas;
  if (win::Netbios(&ncb) != win::NRC_GOODRET) return false;
  // LANAs are tried from last to first; each is reset before its status query, and the first
  // non-zero address wins.
  for (int i = lanas.length - 1; i >= 0; --i) {
    ncb = win::NCB{};
    ncb.ncb_command = win::NCBRESET;
    ncb.ncb_lana_num = lanas.lana[i];
    if (win::Netbios(&ncb) != win::NRC_GOODRET) continue;
    win::UCHAR status[600] = {};
    ncb = win::NCB{};
    ncb.ncb_command = win::NCBASTAT;
    ncb.ncb_lana_num = lanas.lana[i];
    // The call name "*" padded with spaces asks for the local adapter's status.
    std::memset(ncb.ncb_callname, ' ', win::NCBNAMSZ);
    ncb.ncb_callname[0] = '*';
    ncb.ncb_buffer = status;
    ncb.ncb_length = sizeof status;
    if (win::Netbios(&ncb) != win::NRC_GOODRET || AllZero(status)) continue;
    std::memcpy(mac, status, 6);
    return true;
  }
  return false;
}

}  // namespace

bool GetMacAddress(std::uint8_t mac[6]) {
  if (GetAdapterMac(mac)) return true;
  if (GetNetbiosMac(mac)) return true;
  // Reached when both the adapter list and NetBIOS give nothing, so GetMacAddress always returns
  // true with six bytes filled.
  static const std::uint8_t kFixed[6] = {0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F};
  std::memcpy(mac, kFixed, 6);
  return true;
}

}  // namespace XRMacID
