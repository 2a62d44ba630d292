// What every record's initialiser and destroy function do: back to the
// defaults, and (for destroy) every owned block freed, not only emptied.
#pragma once
#include <utility>

template <typename Record>
void ResetRecord(Record* record) {
  *record = Record{};
}

template <typename Record>
void ReleaseRecord(Record* record) {
  Record released;
  std::swap(*record, released);
}
