// CryptoAPI as the analytics SDK uses it: a provider context and random
// bytes. Random bytes come from the host's kernel generator. Whether a call
// fails can be set per machine:
//   "crypto_api": {"acquire_context_error": 2148073494,   // NTE_BAD_KEYSET
//                  "gen_random_error": 2148073504,   // NTE_FAIL
//                  "release_context_error": 87}
// A set error makes that call fail with it as the last error.
#pragma once
#include <cstdint>

#include "platform/win/files.h"
#include "platform/win/types.h"

namespace win {

using HCRYPTPROV = std::uintptr_t;

constexpr DWORD PROV_RSA_FULL = 1;
constexpr WCHAR MS_DEF_PROV_W[] = u"Microsoft Base Cryptographic Provider v1.0";
constexpr WCHAR MS_ENHANCED_PROV_W[] = u"Microsoft Enhanced Cryptographic Provider v1.0";
constexpr WCHAR MS_STRONG_PROV_W[] = u"Microsoft Strong Cryptographic Provider";

constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000u;
constexpr DWORD CRYPT_NEWKEYSET = 0x00000008u;
constexpr DWORD CRYPT_MACHINE_KEYSET = 0x00000020u;
constexpr DWORD CRYPT_SILENT = 0x00000040u;

// CryptoAPI failures, as last-error values.
constexpr DWORD NTE_BAD_UID = 0x80090001u;
constexpr DWORD NTE_BAD_FLAGS = 0x80090009u;
constexpr DWORD NTE_BAD_KEYSET = 0x80090016u;
constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017u;
constexpr DWORD NTE_KEYSET_NOT_DEF = 0x80090019u;
constexpr DWORD NTE_PROV_TYPE_NO_MATCH = 0x8009001Bu;
constexpr DWORD NTE_FAIL = 0x80090020u;

// The providers known are the three RSA_FULL ones above (a null name picks the
// base provider); key containers are not kept, every container opens.
BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR provider_name, DWORD provider_type,
                          DWORD flags);
BOOL CryptGenRandom(HCRYPTPROV provider, DWORD length, BYTE* buffer);
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);

}  // namespace win
