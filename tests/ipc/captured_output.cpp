/*
 * Points descriptors 1 and 2 at two temporary files while the object lives and puts the saved ones
 * back on destruction; streams are flushed at each switch and read, so buffered text lands where
 * it belongs.
 */
#include "tests/ipc/captured_output.h"

#include <unistd.h>

namespace ipc_test {
namespace {

std::string ReadAll(std::FILE* f) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::string text;
  std::rewind(f);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  // The offset is shared with descriptor 1 or 2; left at the start, later output would overwrite
  // earlier text.
  std::fseek(f, 0, SEEK_END);
  return text;
}

}  // namespace

CapturedOutput::CapturedOutput() {
  std::fflush(stdout);
  std::fflush(stderr);
  out_ = std::tmpfile();
  err_ = std::tmpfile();
  saved_out_ = ::dup(1);
  saved_err_ = ::dup(2);
  ::dup2(::fileno(out_), 1);
  ::dup2(::fileno(err_), 2);
}

CapturedOutput::~CapturedOutput() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out_, 1);
  ::dup2(saved_err_, 2);
  ::close(saved_out_);
  ::close(saved_err_);
  std::fclose(out_);
  std::fclose(err_);
}

std::string CapturedOutput::out() { return ReadAll(out_); }
std::string CapturedOutput::err() { return ReadAll(err_); }

}  // namespace ipc_test
