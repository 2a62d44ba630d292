// Reading what the wmic command printed: only the words the probes look for
// count, everything else it prints is ignored.
#pragma once
#include <string>
#include <string_view>

// The answer of "HypervisorPresent": 0 when the output holds "FALSE", else 1
// when it holds "TRUE" (both in capitals), else -1.
int ParseHypervisorPresent(std::string_view output);
// The board maker's name: the output without line ends, blanks and the column
// title "Manufacturer" ("Acme Boards Inc." becomes "AcmeBoardsInc."); "" when
// the output has no such title.
std::string ParseBaseBoardVendor(std::string_view output);
