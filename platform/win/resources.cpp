/*
 * Keeps a process-wide table of resource blobs added through RegisterResource and answers the
 * resource calls from it. An HRSRC is a pointer to a table entry, so LoadResource and LockResource
 * hand back the entry's data without copying. Only the main module is searched and names must be
 * integer ids; a string type matches case-insensitively, and an integer type matches as "#"
 * followed by its decimal value.
 */
#include "platform/win/resources.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/internal/utf.h"
#include "platform/resource_table.h"
#include "platform/win/error.h"
#include "platform/win/modules.h"

namespace platform {
namespace {

std::vector<ResourceEntry>& Table() {
  static auto* t = new std::vector<ResourceEntry>;  // filled before main, never destroyed
  return *t;
}

bool Omitted(const ResourceEntry& e) {
  // KELVARS_OMIT_RESOURCES is a comma-separated list of type/id pairs, such as "RCDATA/5,ICON/2".
  const char* omit = std::getenv("KELVARS_OMIT_RESOURCES");
  if (omit == nullptr) return false;
  const std::string key = std::string(e.type) + "/" + std::to_string(e.id);
  // Commas on both ends make each item match whole, so "ICON/2" does not match "ICON/21".
  std::string list = std::string(",") + omit + ",";
  return list.find("," + key + ",") != std::string::npos;
}

}  // namespace

bool RegisterResource(const char* type, unsigned id, const unsigned char* begin, const unsigned char* end) {
  Table().push_back({type, id, begin, static_cast<std::size_t>(end - begin)});
  return true;
}

}  // namespace platform

namespace win {

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (module != GetModuleHandleW(nullptr) || name == nullptr || type == nullptr) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  std::u16string want_type = IS_INTRESOURCE(type) ? u"#" + platform::Utf8To16(std::to_string(reinterpret_cast<std::uintptr_t>(type)))
                                                  : platform::Fold(type);
  for (auto& e : platform::Table()) {
    if (!IS_INTRESOURCE(name) || e.id != reinterpret_cast<std::uintptr_t>(name)) continue;
    if (platform::Fold(platform::Utf8To16(e.type)) != want_type) continue;
    // An omitted entry ends the search, so the call fails with ERROR_RESOURCE_TYPE_NOT_FOUND.
    if (platform::Omitted(e)) break;
    return reinterpret_cast<HRSRC>(&e);
  }
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

DWORD SizeofResource(HMODULE /*module*/, HRSRC resource) {
  if (resource == nullptr) return 0;
  return static_cast<DWORD>(reinterpret_cast<platform::ResourceEntry*>(resource)->size);
}

HGLOBAL LoadResource(HMODULE /*module*/, HRSRC resource) {
  if (resource == nullptr) return nullptr;
  return const_cast<unsigned char*>(reinterpret_cast<platform::ResourceEntry*>(resource)->data);
}

void* LockResource(HGLOBAL loaded) { return loaded; }

}  // namespace win
