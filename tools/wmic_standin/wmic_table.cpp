/*
 * Renders instances as a fixed-width text table. A first pass sizes each column, then one row
 * lambda pads cells for the title line and for each instance. A final empty line ends the table.
 */
#include "tools/wmic_standin/wmic_table.h"

#include <algorithm>

namespace wmic_standin {

std::string FormatTable(const std::vector<std::string>& properties, const std::vector<Instance>& instances) {
  std::vector<std::size_t> widths;
  for (const auto& p : properties) {
    std::size_t w = p.size();
    for (const auto& i : instances)
      if (auto it = i.find(p); it != i.end()) w = std::max(w, it->second.size());
    // The width is the longest of the title and every value, plus two. A 12-character title with a
    // longest value of 5 gives a 14-character column.
    widths.push_back(w + 2);
  }
  auto row = [&](auto text_of) {
    std::string line;
    for (std::size_t c = 0; c < properties.size(); ++c) {
      std::string cell = text_of(properties[c]);
      // resize only pads here, since every cell is at most the column width minus two.
      cell.resize(widths[c], ' ');
      line += cell;
    }
    return line + "\r\r\n";
  };
  // The title line uses each property name as its own cell text.
  std::string out = row([](const std::string& p) { return p; });
  for (const auto& i : instances)
    out += row([&](const std::string& p) {
      auto it = i.find(p);
      return it == i.end() ? std::string() : it->second;
    });
  return out + "\r\r\n";
}

}  // namespace wmic_standin
