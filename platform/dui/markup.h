// The XML of the kit's layout files: elements with attributes, nothing else
// kept (declarations, comments and text between elements are skipped).
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dui {

struct MarkupNode {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attributes;  // in document order, values decoded
  std::vector<MarkupNode> children;

  // The value of an attribute, or nullptr.
  const std::string* Attribute(std::string_view name) const;
};

// Parses one document (UTF-8, an optional byte-order mark). False with a
// reason on malformed text, a closing tag that does not match, more than one
// root, nesting deeper than 64, more than 524288 elements or an element of
// more than 256 attributes.
bool ParseMarkup(std::string_view text, MarkupNode& root, std::string& error);

}  // namespace dui
