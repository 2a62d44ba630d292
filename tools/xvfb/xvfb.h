// An X server of a test's or benchmark's own: Xvfb on a free display number,
// ready for connections once constructed, ended with the object.
#pragma once
#include <string>

namespace xvfb {

// The full path of program `name` on PATH; empty when there is none.
std::string FindProgram(const char* name);

class Server {
 public:
  explicit Server(int width = 1280, int height = 1024);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // ":N"; empty when the server did not start (error() says why).
  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }

 private:
  int pid_ = -1;
  std::string name_;
  std::string error_;
};

}  // namespace xvfb
