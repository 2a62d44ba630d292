// Named kernel objects of the emulated machine. Each object is a small file in
// its namespace folder (objects/Global, objects/Session<N>) that every holder
// maps and keeps a shared lock on; the object exists while anyone holds it, so
// it vanishes when its last holder closes it or dies, as on Windows. Creation
// and opening run under the namespace's lock.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/internal/handles.h"

namespace platform {

enum class NamedType : std::uint32_t { kMutex = 1, kSemaphore = 2, kEvent = 3, kSection = 4 };

// Every object file starts with this header; the type-specific part follows.
struct NamedHeader {
  std::uint32_t magic;
  std::uint32_t type;
  std::uint64_t size;  // bytes after the header page that the object uses
};
constexpr std::uint32_t kNamedMagic = 0x4B4E4F42;  // "BONK"
constexpr std::size_t kNamedHeaderPage = 4096;

// One process's hold on a named object: an open, locked, mapped file.
class NamedHold {
 public:
  ~NamedHold();
  int fd = -1;
  void* map = nullptr;          // header page + body
  std::size_t map_size = 0;
  NamedType type{};
  std::filesystem::path file;
  void* Body() const { return static_cast<char*>(map) + kNamedHeaderPage; }
  // The body size the object was created with.
  std::size_t BodySize() const { return static_cast<const NamedHeader*>(map)->size; }
};

struct NamedResult {
  std::shared_ptr<NamedHold> hold;  // null on failure
  bool created = false;
  std::uint32_t error = 0;          // Windows error on failure
};

// The object file of a Windows object name ("Global\x", "Local\x", "x").
std::filesystem::path NamedObjectFile(const std::u16string& name);

// Creates the object or opens the existing one. `init` fills a new object's
// body (zeroed, `body_size` bytes); an existing one keeps its size and its
// access. A new object's file gets `mode` (see object_access.h). A name in
// use by another type fails with ERROR_INVALID_HANDLE.
NamedResult CreateOrOpenNamed(const std::u16string& name, NamedType type, std::size_t body_size,
                              void (*init)(void* body, std::size_t size, const void* arg), const void* arg,
                              std::uint32_t mode = 0600);
// Opens an existing object; ERROR_FILE_NOT_FOUND when nobody holds one.
NamedResult OpenNamed(const std::u16string& name, NamedType type);

// The calling thread's machine-wide id (the kernel's thread id).
std::uint32_t CurrentThreadKernelId();

}  // namespace platform
