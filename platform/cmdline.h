// The command-line option kit: long options "--name=value" or "--name value",
// typed values, and the two queries a program asks (was it given, what value).
// parse() records problems and carries on; an option whose value does not
// convert is not given.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace cmdline {

class parser {
 public:
  template <typename T>
  void add(const std::string& name, char short_name = 0, const std::string& desc = "", bool need = true,
           const T def = T());

  bool parse(int argc, const char* const argv[]);
  bool parse(const std::vector<std::string>& args);

  bool exist(const std::string& name) const;
  template <typename T>
  const T& get(const std::string& name) const;

  const std::vector<std::string>& rest() const { return rest_; }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  struct Option {
    bool is_int = true;
    bool need = true;
    bool given = false;
    int int_value = 0;
    std::string text_value;
  };
  bool Set(Option& o, const std::string& name, const std::string& value);

  std::map<std::string, Option> options_;
  std::vector<std::string> order_;
  std::vector<std::string> rest_;
  std::vector<std::string> errors_;
};

}  // namespace cmdline
