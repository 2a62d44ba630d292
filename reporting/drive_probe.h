// Drive probes: the fixed drives grouped by physical disk, the best
// solid-state drive, and the fixed, non-USB drive with the most free space.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct SsdPick {
  char16_t letter = 0;        // 0 when there is none
  std::uint64_t free_gib = 0;  // free space available to the caller, whole GiB
};

class DriveTable {
 public:
  DriveTable();

  // Devices in the order their first letter was found, each with its letters ascending.
  const std::vector<std::pair<std::uint64_t, std::vector<char16_t>>>& devices() const { return devices_; }
  const std::vector<char16_t>& ssd_letters() const { return ssd_letters_; }

  // Tests each physical disk, records the solid-state letters, and returns the
  // solid-state drive with the most free GiB (an earlier device wins a tie).
  SsdPick PickSsdDrive();

 private:
  std::vector<std::pair<std::uint64_t, std::vector<char16_t>>> devices_;
  std::vector<char16_t> ssd_letters_;
};

// One letter: the fixed, non-USB drive from C to Z with the most free bytes
// (a later letter wins a tie); "A" when there is none.
std::u16string PickLargestFixedDrive();

// Formatted print into a 260-character buffer; -1 on error.
int FormatWide(char16_t* buffer, const char16_t* format, char16_t letter);
int FormatWide(char16_t* buffer, const char16_t* format, long number);
