// Byte strings written as hex pairs ("0A 06 00"), with quoted runs of text
// ("36 07 '1.1.2.1'"), for the byte vectors of the packet tests.
#pragma once
#include <string>
#include <string_view>

namespace report_test {

std::string Hex(std::string_view pattern);
std::string ToHex(std::string_view bytes);

}  // namespace report_test
