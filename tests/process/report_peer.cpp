// Test peer: the cheapest program of the machine, for tests that run
// thousands. It takes its exit-report descriptor over as every program of the
// layer does at start (the rest of the layer's start-up it does without) and
// ends at once with the code it is given, 0 by default.
#include <cstdlib>

#include "platform/internal/exit_report.h"

int main(int argc, char** argv) {
  platform::ReportExitCodeAtExit();
  return argc > 1 ? std::atoi(argv[1]) : 0;
}
