// Base64 (RFC 4648 alphabet) with "=" padding and no line breaks.
#pragma once
#include <cstddef>
#include <string>

std::string Base64Encode(const void* bytes, std::size_t n);
