/*
 * Parses a small XML subset into a MarkupNode tree: one root element with quoted attributes and
 * child elements. Text between elements is dropped, and "<?...?>", comments, CDATA and other
 * "<!...>" are skipped unread. Parser walks the text with one byte position, pos_: Document
 * handles the top level and Element recurses once per child, while elements_ counts elements over
 * the whole document. The first error stops the parse with the reason and its byte offset in
 * `error`. ParseMarkup clears root and error first, and a failed parse leaves the tree filled only
 * up to where it stopped.
 */
#include "platform/dui/markup.h"

#include <cstdint>

namespace dui {
namespace {

// The root counts as depth 1, so 64 levels nest at most, which also bounds the recursion.
constexpr int kMaxDepth = 64;
// A skin's layouts hold some fifty elements of a dozen attributes or so.
// Parsed, an element takes tens of times the bytes it is written in: the
// limits keep a short text from taking memory out of all proportion.
constexpr std::size_t kMaxElements = 1u << 19;
// Per element; the 256th attribute is kept, the 257th fails.
constexpr std::size_t kMaxAttributes = 256;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Every byte of 0x80 and above passes, so names in UTF-8, such as Chinese tags, are read whole.
bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ':';
}

// The caller keeps cp at or below 0x10FFFF; 0xE9 becomes 0xC3 0xA9, since 0xE9 >> 6 = 3 and 0xE9 &
// 0x3F = 0x29.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  bool Document(MarkupNode& root, std::string& error) {
    // A UTF-8 byte order mark is skipped, yet offsets in errors still count it.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    bool have_root = false;
    for (;;) {
      SkipSpace();
      if (pos_ >= s_.size()) break;
      if (s_[pos_] != '<') return Fail("text outside the root element", error);
      // False with an error set means an unterminated one; false with no error means a real
      // element starts here.
      if (SkipSpecial(error)) continue;
      if (!error.empty()) return false;
      if (have_root) return Fail("a second root element", error);
      if (!Element(root, 1, error)) return false;
      have_root = true;
    }
    if (!have_root) return Fail("no root element", error);
    return true;
  }

 private:
  bool Fail(const std::string& why, std::string& error) {
    // The offset is where reading stopped, which may lie past the actual fault.
    error = why + " at byte " + std::to_string(pos_);
    return false;
  }

  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }

  // "<?...?>", "<!--...-->" and "<!...>": true when one was skipped; false with
  // `error` set when one is unterminated, false with no error when none is here.
  bool SkipSpecial(std::string& error) {
    auto skip_to = [&](std::string_view end) {
      const std::size_t at = s_.find(end, pos_);
      if (at == std::string_view::npos) {
        Fail("unterminated markup", error);
        return false;
      }
      pos_ = at + end.size();
      return true;
    };
    const std::string_view rest = s_.substr(pos_);
    // The longer openers come before "<!", which would match them all and skip comments only to
    // their first '>'.
    if (rest.substr(0, 2) == "<?") return skip_to("?>");
    if (rest.substr(0, 4) == "<!--") return skip_to("-->");
    if (rest.substr(0, 9) == "<![CDATA[") return skip_to("]]>");
    if (rest.substr(0, 2) == "<!") return skip_to(">");
    return false;
  }

  bool Name(std::string& out) {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
    // An empty name leaves pos_ where it was and returns false.
    out.assign(s_.substr(start, pos_ - start));
    return !out.empty();
  }

  bool Value(std::string& out, std::string& error) {
    if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return Fail("attribute value not quoted", error);
    const char quote = s_[pos_++];
    // The value ends at the next quote of the same kind, so the other kind may appear inside.
    const std::size_t end = s_.find(quote, pos_);
    if (end == std::string_view::npos) return Fail("unterminated attribute value", error);
    const std::string_view raw = s_.substr(pos_, end - pos_);
    pos_ = end + 1;
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out += raw[i];
        continue;
      }
      // An entity runs to the next ';' within the value.
      const std::size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos) return Fail("unterminated entity", error);
      const std::string_view entity = raw.substr(i + 1, semi - i - 1);
      if (entity == "amp") out += '&';
      else if (entity == "lt") out += '<';
      else if (entity == "gt") out += '>';
      else if (entity == "quot") out += '"';
      else if (entity == "apos") out += '\'';
      else if (entity.size() > 1 && entity[0] == '#') {
        const bool hex = entity[1] == 'x' || entity[1] == 'X';
        const std::string_view digits = entity.substr(hex ? 2 : 1);
        // At most 8 digits keeps cp within 32 bits, whether decimal (99,999,999) or hex
        // (0xFFFFFFFF).
        if (digits.empty() || digits.size() > 8) return Fail("bad character reference", error);
        std::uint32_t cp = 0;
        for (char d : digits) {
          int v = -1;
          if (d >= '0' && d <= '9') v = d - '0';
          else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
          else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
          if (v < 0) return Fail("bad character reference", error);
          cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
        }
        // Refuses 0, code points past Unicode and surrogate halves; "&#x4E2D;" gives 0x4E2D,
        // written as three UTF-8 bytes.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Fail("bad character reference", error);
        AppendUtf8(out, cp);
      } else {
        return Fail("unknown entity", error);
      }
      // The loop's ++i then steps past the ';'.
      i = semi;
    }
    return true;
  }

  // At "<name": reads the element with its children.
  bool Element(MarkupNode& node, int depth, std::string& error) {
    if (depth > kMaxDepth) return Fail("nesting too deep", error);
    // The count runs over the whole document, not per subtree.
    if (++elements_ > kMaxElements) return Fail("more than " + std::to_string(kMaxElements) + " elements", error);
    ++pos_;  // '<'
    if (!Name(node.tag)) return Fail("element without a name", error);
    for (;;) {
      const std::size_t before = pos_;
      SkipSpace();
      if (pos_ >= s_.size()) return Fail("unterminated start tag", error);
      if (s_.substr(pos_, 2) == "/>") {
        pos_ += 2;
        return true;
      }
      if (s_[pos_] == '>') {
        ++pos_;
        break;
      }
      // An attribute must follow white space: in "<a x='1'y='2'>" the y starts where the last
      // value ended, so the parse fails.
      if (pos_ == before) return Fail("attributes not separated", error);
      std::string name, value;
      if (!Name(name)) return Fail("bad attribute name", error);
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '=') return Fail("attribute without a value", error);
      ++pos_;
      SkipSpace();
      if (!Value(value, error)) return false;
      if (node.attributes.size() == kMaxAttributes) return Fail("more than " + std::to_string(kMaxAttributes) + " attributes", error);
      node.attributes.emplace_back(std::move(name), std::move(value));
    }
    // Content: child elements; text is skipped.
    for (;;) {
      // Text is passed over by jumping to the next '<', so entities in text are never checked.
      const std::size_t lt = s_.find('<', pos_);
      if (lt == std::string_view::npos) return Fail("element not closed: " + node.tag, error);
      pos_ = lt;
      if (s_.substr(pos_, 2) == "</") {
        pos_ += 2;
        std::string name;
        // White space may come before the '>' of a closing tag, as in "</Button >".
        if (!Name(name) || name != node.tag) return Fail("closing tag does not match " + node.tag, error);
        SkipSpace();
        if (pos_ >= s_.size() || s_[pos_] != '>') return Fail("bad closing tag", error);
        ++pos_;
        return true;
      }
      if (SkipSpecial(error)) continue;
      if (!error.empty()) return false;
      // The child is added before it is parsed, so a failure leaves it partly filled in the tree.
      node.children.emplace_back();
      if (!Element(node.children.back(), depth + 1, error)) return false;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t elements_ = 0;
};

}  // namespace

// The parser lets a name repeat; the first one wins.
const std::string* MarkupNode::Attribute(std::string_view name) const {
  for (const auto& [k, v] : attributes)
    if (k == name) return &v;
  return nullptr;
}

bool ParseMarkup(std::string_view text, MarkupNode& root, std::string& error) {
  root = MarkupNode{};
  error.clear();
  return Parser(text).Document(root, error);
}

}  // namespace dui
