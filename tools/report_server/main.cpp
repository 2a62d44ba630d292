// The report-server stand-in as a program, for runs of the real installer:
//   report_server --private-key FILE [--reply empty|ok|fail] [--port-file FILE] [--ledger FILE]
// Prints "listening on 127.0.0.1:<port>", writes the port to the port file
// once it listens, appends every decoded event to the ledger file as one JSON
// line, and runs until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "tools/report_server/ledger_json.h"
#include "tools/report_server/report_server.h"

namespace {

int Usage() {
  std::cerr << "usage: report_server --private-key FILE [--reply empty|ok|fail] [--port-file FILE] [--ledger FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string key_file, reply = "empty", port_file, ledger_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i], value = argv[i + 1];
    if (opt == "--private-key") {
      key_file = value;
    } else if (opt == "--reply") {
      reply = value;
    } else if (opt == "--port-file") {
      port_file = value;
    } else if (opt == "--ledger") {
      ledger_file = value;
    } else {
      return Usage();
    }
  }
  if (argc % 2 == 0 || key_file.empty()) return Usage();

  report_server::ReportServer::Options options;
  std::ifstream key_in(key_file, std::ios::binary);
  std::stringstream key_text;
  key_text << key_in.rdbuf();
  options.private_key_pem = key_text.str();
  if (reply == "ok") {
    options.default_reply = report_server::Reply::Ok();
  } else if (reply == "fail") {
    options.default_reply = report_server::Reply::Failed();
  } else if (reply != "empty") {
    return Usage();
  }
  std::mutex ledger_mutex;
  if (!ledger_file.empty()) {
    options.on_event = [&](const report_server::LedgerEvent& e) {
      std::lock_guard<std::mutex> lock(ledger_mutex);
      std::ofstream(ledger_file, std::ios::app | std::ios::binary) << report_server::DumpLine(ToJson(e)) << '\n';
    };
  }

  // Signals are taken by sigwait below, not by handlers.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    report_server::ReportServer server(options);
    if (!port_file.empty()) {
      const std::string tmp = port_file + ".tmp";
      std::ofstream(tmp) << server.Port() << '\n';
      std::filesystem::rename(tmp, port_file);
    }
    std::cout << "listening on 127.0.0.1:" << server.Port() << std::endl;
    int signal = 0;
    sigwait(&signals, &signal);
    server.Stop();
  } catch (const std::exception& e) {
    std::cerr << "report_server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
