/*
 * A TagBlobList keeps every element in one data string, with offsets starting at 0 and one end
 * offset pushed per element. A TagMap appends its key and value to two such lists and undoes the
 * key when the value fails, so both lists keep the same count.
 */
#include "kestor_sdk/src/report/codec/tag_containers.h"

#include <new>

#include "kestor_sdk/src/report/codec/tag_types.h"

TagBlobList TagBlobListCreate(std::string_view type_name) {
  TagBlobList list;
  list.type_name = std::string(type_name);
  return list;
}

int TagBlobListAppend(TagBlobList* list, const void* bytes, std::size_t n) {
  if (list == nullptr || (bytes == nullptr && n != 0)) return kTagBadArgument;
  // The sum is taken in 64 bits so it cannot wrap before the cap check; e.g. data "ab" (offsets
  // {0,2}) plus "cde" gives end 5.
  const std::uint64_t end = static_cast<std::uint64_t>(list->data.size()) + n;
  if (end > kTagMaxBufferLength) return kTagBadArgument;
  try {
    // The offset goes in first: a throw here changes nothing, and a throw while appending data
    // pops it again.
    list->offsets.push_back(static_cast<std::uint32_t>(end));
  } catch (const std::bad_alloc&) {
    return kTagBadArgument;
  }
  try {
    if (n != 0) list->data.append(static_cast<const char*>(bytes), n);
  } catch (const std::bad_alloc&) {
    list->offsets.pop_back();
    return kTagBadArgument;
  }
  return kTagOk;
}

std::string_view TagBlobListAt(const TagBlobList& list, std::uint32_t i) {
  // Nothing is bounds-checked; offsets[i + 1] exists only while i is below the count.
  const std::uint32_t begin = list.offsets[i];
  return std::string_view(list.data).substr(begin, list.offsets[i + 1] - begin);
}

TagMap TagMapCreate(std::string_view value_type_name) {
  TagMap map;
  map.values.type_name = std::string(value_type_name);
  return map;
}

int TagMapAppend(TagMap* map, std::string_view key, std::string_view value) {
  if (map == nullptr) return kTagBadArgument;
  if (int rc = TagBlobListAppend(&map->keys, key.data(), key.size()); rc != kTagOk) return rc;
  if (int rc = TagBlobListAppend(&map->values, value.data(), value.size()); rc != kTagOk) {
    // Keep both lists of equal count.
    map->keys.offsets.pop_back();
    // The key bytes are cut back to the previous end offset, now the last one.
    map->keys.data.resize(map->keys.offsets.back());
    return rc;
  }
  return kTagOk;
}

int TagMapFind(const TagMap& map, std::string_view key, std::string_view* value) {
  // A linear scan in insertion order, so the first of duplicate keys wins; the result is 0 or -1,
  // not a kTag code.
  const std::uint32_t n = TagMapSize(map);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (TagBlobListAt(map.keys, i) == key) {
      if (value != nullptr) *value = TagBlobListAt(map.values, i);
      return 0;
    }
  }
  return -1;
}
