// How wmic prints the instances of a class to a pipe: one line of column
// titles, one line per instance, then an empty line; every line ends in
// "\r\r\n" and every column is as wide as its longest text plus two blanks.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace wmic_standin {

using Instance = std::map<std::string, std::string>;  // property -> text

// Columns in the order given; a property an instance lacks prints empty.
std::string FormatTable(const std::vector<std::string>& properties, const std::vector<Instance>& instances);

}  // namespace wmic_standin
