// A growable byte block with a NUL always behind its data; the unit every
// codec stream reads from or writes into.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct TagBuffer {
  std::string bytes;  // std::string keeps the NUL behind the data
};

inline std::uint32_t TagBufferLength(const TagBuffer& b) { return static_cast<std::uint32_t>(b.bytes.size()); }
inline std::string_view TagBufferView(const TagBuffer& b) { return b.bytes; }

// Room for n bytes plus the NUL.
int TagBufferReserve(TagBuffer* b, std::size_t n);
// The buffer holds exactly these n bytes.
int TagBufferAssign(TagBuffer* b, const void* data, std::size_t n);
// n bytes at the end.
int TagBufferAppend(TagBuffer* b, const void* data, std::size_t n);
