/*
 * Keeps each added option by name with its type, its requirement and its default. parse walks the
 * arguments once, filling values and collecting unknown names, missing values and bad integers as
 * error texts. It then reports required options that were never given. Queries read the stored
 * values, and get throws std::logic_error for an unknown name or one asked for with the other
 * type.
 */
#include "platform/cmdline.h"

#include <charconv>
#include <stdexcept>

namespace cmdline {

template <>
void parser::add<int>(const std::string& name, char /*short_name*/, const std::string& /*desc*/, bool need,
                      const int def) {
  Option o;
  o.is_int = true;
  o.need = need;
  o.int_value = def;
  options_[name] = o;
  // order_ keeps the order of add, so missing required options are reported in that order.
  order_.push_back(name);
}

template <>
void parser::add<std::string>(const std::string& name, char /*short_name*/, const std::string& /*desc*/, bool need,
                              const std::string def) {
  Option o;
  o.is_int = false;
  o.need = need;
  o.text_value = def;
  options_[name] = o;
  order_.push_back(name);
}

bool parser::Set(Option& o, const std::string& name, const std::string& value) {
  if (!o.is_int) {
    o.text_value = value;
    o.given = true;
    return true;
  }
  // The whole text must be a decimal integer that fits an int.
  const char* b = value.data();
  const char* e = b + value.size();
  // from_chars does not accept a leading "+", so it is skipped. "+" alone then leaves b == e and
  // is rejected.
  if (b != e && *b == '+') ++b;
  int v = 0;
  auto [p, ec] = std::from_chars(b, e, v);
  // p != e rejects trailing text: "12x" parses 12 but stops before "x". ec rejects values that
  // overflow int, such as "99999999999".
  if (b == e || ec != std::errc() || p != e) {
    errors_.push_back("option value is invalid: --" + name + "=" + value);
    return false;
  }
  o.int_value = v;
  o.given = true;
  return true;
}

bool parser::parse(const std::vector<std::string>& args) {
  errors_.clear();
  rest_.clear();
  // args[0] is the program name and is never parsed.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Exactly "--" is neither long nor short here and ends up in rest_.
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::string body = a.substr(2);
      std::string name = body, value;
      bool has_value = false;
      if (auto eq = body.find('='); eq != std::string::npos) {
        name = body.substr(0, eq);
        value = body.substr(eq + 1);
        has_value = true;
      }
      auto it = options_.find(name);
      if (it == options_.end()) {
        errors_.push_back("undefined option: --" + name);
        continue;
      }
      if (!has_value) {
        // Without "=", the next argument is taken as the value unless it starts with "--", so "--n
        // -5" gives -5.
        if (i + 1 < args.size() && args[i + 1].compare(0, 2, "--") != 0) {
          value = args[++i];
        } else {
          errors_.push_back("option needs value: --" + name);
          continue;
        }
      }
      // A failed conversion is already recorded by Set, and the option stays not given.
      Set(it->second, name, value);
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
      errors_.push_back("undefined short option: " + a);
    } else {
      rest_.push_back(a);
    }
  }
  for (const auto& name : order_) {
    const Option& o = options_.at(name);
    if (o.need && !o.given) errors_.push_back("need option: --" + name);
  }
  return errors_.empty();
}

bool parser::parse(int argc, const char* const argv[]) {
  std::vector<std::string> args;
  // Null argv entries become empty strings.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return parse(args);
}

bool parser::exist(const std::string& name) const {
  auto it = options_.find(name);
  return it != options_.end() && it->second.given;
}

template <>
const int& parser::get<int>(const std::string& name) const {
  auto it = options_.find(name);
  if (it == options_.end() || !it->second.is_int) throw std::logic_error("no integer option " + name);
  return it->second.int_value;
}

template <>
const std::string& parser::get<std::string>(const std::string& name) const {
  auto it = options_.find(name);
  if (it == options_.end() || it->second.is_int) throw std::logic_error("no text option " + name);
  return it->second.text_value;
}

}  // namespace cmdline
