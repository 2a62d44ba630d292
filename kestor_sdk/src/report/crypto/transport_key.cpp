/*
 * Makes the process's session key and its RSA-wrapped form. GenerateTransportKey draws 8 random
 * bytes from the default CryptoAPI provider, writes them as 16 upper-case hexadecimal characters
 * and wraps those under the server key. TransportKey builds the single process-wide block lazily,
 * starting from the settings' default pair so that a failed generation still leaves a usable pair
 * in place.
 */
#include "kestor_sdk/src/report/crypto/transport_key.h"

#include <cstdio>
#include <utility>

#include "kestor_sdk/src/report/crypto/rsa_wrap.h"
#include "kestor_sdk/src/report/report_settings.h"
#include "platform/win/crypt.h"

namespace {

constexpr std::size_t kWrappedKeyLength = 172;  // 128 bytes of RSA-1024 output in Base64

}  // namespace

bool GenerateTransportKey(std::string_view server_public_key_pem, TransportKeyBlock* block) {
  if (block == nullptr) return false;
  win::HCRYPTPROV provider = 0;
  if (!win::CryptAcquireContextW(&provider, nullptr, win::MS_DEF_PROV_W, win::PROV_RSA_FULL, 0)) return false;
  win::BYTE random[8] = {};
  if (!win::CryptGenRandom(provider, sizeof random, random)) {
    win::CryptReleaseContext(provider, 0);
    return false;
  }
  char key_text[17];
  // Example: bytes 0A FF 00 ... become "0AFF00..."; the 17th byte of key_text holds the terminator
  // that snprintf writes.
  std::snprintf(key_text, sizeof key_text, "%02X%02X%02X%02X%02X%02X%02X%02X", random[0], random[1], random[2],
                random[3], random[4], random[5], random[6], random[7]);
  if (!win::CryptReleaseContext(provider, 0)) return false;
  std::string wrapped = RsaPublicEncrypt(server_public_key_pem, std::string_view(key_text, 16));
  // Any other length, including the empty result RsaPublicEncrypt gives on failure, returns here
  // with the block untouched.
  if (wrapped.size() != kWrappedKeyLength) return false;
  block->key_text.assign(key_text, 16);
  block->wrapped_key_text = std::move(wrapped);
  return true;
}

const TransportKeyBlock& TransportKey() {
  static const TransportKeyBlock* const block = [] {
    const ReportSettings settings = GetReportSettings();
    auto* b = new TransportKeyBlock{settings.default_wrapped_session_key_text, settings.default_session_key_text};
    GenerateTransportKey(settings.server_public_key_pem, b);
    return b;
  }();  // never destroyed: packets may be built while the process ends
  return *block;
}
