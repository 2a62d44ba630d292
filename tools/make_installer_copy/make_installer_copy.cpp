// make_installer_copy <installer> <copy> <json | @file>: a copy of the
// installer that carries the given install configuration.
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/make_installer_copy/installer_copy.h"

// Exit codes are 2 for a wrong argument count, 1 for an unreadable @file or any exception from
// Make, and 0 once the copy is written.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_installer_copy <installer> <copy> <json | @json-file>\n");
    return 2;
  }
  std::string json = argv[3];
  // An argument starting with '@' names a file whose bytes, read in binary mode, replace the
  // argument as the JSON; any other argument, including an empty one, is used as the JSON text
  // itself.
  if (!json.empty() && json[0] == '@') {
    std::ifstream in(json.substr(1), std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "make_installer_copy: cannot read %s\n", json.c_str() + 1);
      return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    json = text.str();
  }
  try {
    installer_copy::Make(argv[1], argv[2], json);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_installer_copy: %s\n", e.what());
    return 1;
  }
  return 0;
}
