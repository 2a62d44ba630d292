/*
 * Emulates CryptoAPI provider handles as numbers kept in a mutex-guarded set, and fills random
 * buffers from the host kernel's getrandom. Acquiring checks the arguments, then the per-machine
 * error from the description, and only then hands out a fresh number. Generating and releasing
 * both need a number that is still in the set. A configured error is checked before anything
 * changes, so a failing acquire hands out nothing and a failing release leaves the handle open.
 */
#include "platform/win/crypt.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>

#include "platform/internal/errors.h"
#include "platform/machine.h"

namespace win {
namespace {

struct Providers {
  std::mutex mutex;
  std::set<HCRYPTPROV> open;
  // Handles count up from here and are never reused, so a released number stays invalid for every
  // later call.
  HCRYPTPROV next = 0x1000;
};

Providers& Table() {
  static auto* t = new Providers;  // never destroyed
  return *t;
}

// The error the machine's description sets for a call, or 0.
DWORD SetError(const char* key) {
  // A missing section, a missing key or a value that is not an integer all mean no error; a value
  // of 87 makes the call fail with last error 87.
  const auto& d = platform::Machine::Current().Description();
  const auto it = d.find("crypto_api");
  if (it == d.end() || !it->is_object()) return 0;
  const auto v = it->find(key);
  if (v == it->end() || !v->is_number_integer()) return 0;
  return static_cast<DWORD>(v->get<std::int64_t>());
}

bool IsOpen(HCRYPTPROV p) {
  auto& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.open.count(p) != 0;
}

}  // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR /*container*/, LPCWSTR provider_name, DWORD provider_type,
                          DWORD flags) {
  if (provider == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  constexpr DWORD known_flags = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT;
  if ((flags & ~known_flags) != 0) return platform::Fail(NTE_BAD_FLAGS);
  if (provider_name != nullptr) {
    const std::u16string name(provider_name);
    if (name != MS_DEF_PROV_W && name != MS_ENHANCED_PROV_W && name != MS_STRONG_PROV_W) {
      return platform::Fail(NTE_KEYSET_NOT_DEF);
    }
    if (provider_type != PROV_RSA_FULL) return platform::Fail(NTE_PROV_TYPE_NO_MATCH);
  } else if (provider_type != PROV_RSA_FULL) {
    return platform::Fail(NTE_PROV_TYPE_NOT_DEF);
  }
  if (const DWORD e = SetError("acquire_context_error"); e != 0) return platform::Fail(e);
  auto& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  *provider = t.next++;
  t.open.insert(*provider);
  return TRUE;
}

BOOL CryptGenRandom(HCRYPTPROV provider, DWORD length, BYTE* buffer) {
  if (!IsOpen(provider)) return platform::Fail(NTE_BAD_UID);
  if (buffer == nullptr && length != 0) return platform::Fail(ERROR_INVALID_PARAMETER);
  if (const DWORD e = SetError("gen_random_error"); e != 0) return platform::Fail(e);
  DWORD done = 0;
  // getrandom may return fewer bytes than asked, so the loop carries on from where it stopped; a
  // zero length with a null buffer succeeds without any call.
  while (done < length) {
    const ssize_t n = ::getrandom(buffer + done, length - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::Fail(NTE_FAIL);
    }
    done += static_cast<DWORD>(n);
  }
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  if (flags != 0) return platform::Fail(NTE_BAD_FLAGS);
  if (const DWORD e = SetError("release_context_error"); e != 0) return platform::Fail(e);
  auto& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.open.erase(provider) == 0) return platform::Fail(NTE_BAD_UID);
  return TRUE;
}

}  // namespace win
