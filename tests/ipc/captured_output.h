// What this process writes to its standard streams while the object lives
// (the channel prints its failure lines there).
#pragma once
#include <cstdio>
#include <string>

namespace ipc_test {

class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  // Everything so far (the capture goes on).
  std::string out();
  std::string err();

 private:
  int saved_out_ = -1, saved_err_ = -1;
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
};

}  // namespace ipc_test
