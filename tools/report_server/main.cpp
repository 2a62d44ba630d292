// The report-server stand-in as a program, for runs of the real installer:
//   report_server --private-key FILE [--reply MODE] [--port-file FILE] [--ledger FILE]
// MODE: empty, ok, fail, refuse, stall, garbage, slow:<ms> (reply 0 after the
// wait) or trickle:<ms> (one byte per wait until the client gives up).
// Prints "listening on 127.0.0.1:<port>", writes the port to the port file
// once it listens, appends every decoded event to the ledger file as one JSON
// line, and runs until SIGTERM or SIGINT.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "tools/report_server/ledger_json.h"
#include "tools/report_server/report_server.h"

namespace {

int Usage() {
  std::cerr << "usage: report_server --private-key FILE [--reply empty|ok|fail|refuse|stall|garbage|slow:MS|trickle:MS]"
               " [--port-file FILE] [--ledger FILE]\n";
  return 2;
}

// The number after "<mode>:" as milliseconds.
std::optional<std::chrono::milliseconds> DelayOf(const std::string& text, const std::string& mode) {
  if (text.rfind(mode + ":", 0) != 0) return std::nullopt;
  try {
    return std::chrono::milliseconds(std::stoul(text.substr(mode.size() + 1)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<report_server::Reply> ParseReply(const std::string& text) {
  using report_server::Reply;
  if (text == "empty") return Reply::Empty();
  if (text == "ok") return Reply::Ok();
  if (text == "fail") return Reply::Failed();
  if (text == "refuse") return Reply::Refuse();
  if (text == "stall") return Reply::Stall();
  if (text == "garbage") return Reply::Garbage("\x01\x02not a reply frame\r\n");
  if (const auto delay = DelayOf(text, "slow")) return Reply::Slow(*delay, 0);
  if (const auto delay = DelayOf(text, "trickle")) return Reply::Trickle(*delay, "Z");
  return std::nullopt;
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
  const auto parsed = ParseReply(reply);
  if (!parsed) return Usage();
  options.default_reply = *parsed;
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
