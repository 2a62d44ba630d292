// The tagged binary encoding of analytics packets: status values, field types
// and the limits the reader keeps against hostile input.
#pragma once
#include <cstdint>

// Status of every codec operation.
constexpr int kTagOk = 0;
constexpr int kTagDecodeError = -3;   // the input stream holds a message
constexpr int kTagBadArgument = -5;   // missing buffer, negative length, out of memory
constexpr int kTagFieldAbsent = -6;   // optional field missing; readers turn it into kTagOk

// Field types: the low four bits of a field head.
enum TagType : std::uint8_t {
  kTagInt8 = 0,
  kTagInt16 = 1,
  kTagInt32 = 2,
  kTagInt64 = 3,
  kTagFloat = 4,   // only skipped
  kTagDouble = 5,  // only skipped
  kTagString1 = 6,
  kTagString4 = 7,
  kTagMap = 8,
  kTagList = 9,
  kTagStructBegin = 10,
  kTagStructEnd = 11,
  kTagZero = 12,
  kTagSimpleList = 13,
};

// A long string above this is refused.
constexpr std::uint32_t kTagMaxStringLength = 104857600;
// Containers and structs nested deeper than this are refused, so no input can
// exhaust the stack of the skipping code.
constexpr int kTagMaxNesting = 64;
// A buffer never holds more than this (lengths are 32-bit and a NUL follows).
constexpr std::uint64_t kTagMaxBufferLength = 0xFFFFFFFEu;
