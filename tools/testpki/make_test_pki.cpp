// make_test_pki <dir> <host>...: a fresh test CA and server certificate.
#include <cstdio>
#include <exception>

#include "tools/testpki/test_pki.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_test_pki <dir> <host>...\n");
    return 2;
  }
  try {
    testpki::Make(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_test_pki: %s\n", e.what());
    return 1;
  }
  return 0;
}
