// The packet body's protection, as the report server expects it: gzip, then
// AES-128-CBC under the session key, the IV being the key itself, padded with
// 1 to 16 bytes that each hold the pad length.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// A decrypted reply body inflates to at most this much.
constexpr std::size_t kMaxReplyBodyBytes = 4u << 20;

// key_text: the 16 characters of a session key.
std::optional<std::string> EncryptBody(std::string_view clear_text, std::string_view key_text);
// A cipher text that is empty or not a multiple of 16 bytes, or that does not
// inflate, gives nothing.
std::optional<std::string> DecryptBody(std::string_view cipher_text, std::string_view key_text);

// The same under the process's session key.
std::optional<std::string> EncryptBody(std::string_view clear_text);
std::optional<std::string> DecryptBody(std::string_view cipher_text);
