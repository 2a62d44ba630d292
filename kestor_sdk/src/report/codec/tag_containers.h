// Containers of the tagged encoding: an ordered list of byte strings in one
// block, and a map as two such lists of equal count (entries stay in insertion
// order; nothing is ever sorted).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TagBlobList {
  std::string type_name = "string";         // "string", "char" or a record's type name
  std::vector<std::uint32_t> offsets{0};    // element i spans offsets[i]..offsets[i + 1]
  std::string data;
};

TagBlobList TagBlobListCreate(std::string_view type_name);
int TagBlobListAppend(TagBlobList* list, const void* bytes, std::size_t n);
inline std::uint32_t TagBlobListCount(const TagBlobList& list) {
  return static_cast<std::uint32_t>(list.offsets.size() - 1);
}
// Element i; i must be below the count.
std::string_view TagBlobListAt(const TagBlobList& list, std::uint32_t i);

struct TagMap {
  TagBlobList keys;
  TagBlobList values;
};

TagMap TagMapCreate(std::string_view value_type_name);
inline std::uint32_t TagMapSize(const TagMap& map) { return TagBlobListCount(map.keys); }
int TagMapAppend(TagMap* map, std::string_view key, std::string_view value);
// The value of the first entry whose key matches exactly; -1 when there is none.
int TagMapFind(const TagMap& map, std::string_view key, std::string_view* value);
