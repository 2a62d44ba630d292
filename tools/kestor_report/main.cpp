// A program that uses the analytics client as the installer does, for tests
// that need it in processes of its own (several processes on one store, a
// process killed while it uploads, the SDK log beside the executable).
//   kestor_report --public-key FILE --app-key KEY [--db-dir WINDOWS_PATH] [--debug] [--no-storage]
//                 [--upload-type N] [--stop-timeout MS] [--load-interval MS] [--upload-timeouts US,MS]
//                 [--store-busy-wait MS] [--events N] [--code CODE] [--param k=v]... [--hold]
// Starts the SDK, reports N events (default 1) with "index" 0..N-1, prints
// "reported N", then (with --hold) waits for SIGTERM or SIGINT, stops the
// transport and prints "stopped". --upload-timeouts gives every upload,
// running or stopping, these connect (microseconds) and receive
// (milliseconds) time-outs; --store-busy-wait is how long a statement on the
// request store waits for another process's write.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "kestor_sdk/src/report/kestor_client.h"
#include "kestor_sdk/src/report/report_settings.h"
#include "kestor_sdk/src/report/transport_mgr.h"
#include "platform/process_start.h"

namespace {

int Usage(const std::string& why) {
  std::cerr << "kestor_report: " << why << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  KestorConfig config;
  ReportSettings settings = GetReportSettings();
  ReportParams params;
  TransportTimings timings;
  std::string code = "kestor_test";
  int events = 1;
  bool hold = false;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (opt == "--public-key") {
      std::ifstream in(value(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      settings.server_public_key_pem = text.str();
    } else if (opt == "--app-key") {
      config.app_key = value();
    } else if (opt == "--db-dir") {
      config.db_dir = value();
    } else if (opt == "--debug") {
      config.debug = true;
    } else if (opt == "--no-storage") {
      config.enable_storage = false;
    } else if (opt == "--upload-type") {
      config.upload_type = std::atoi(value().c_str());
    } else if (opt == "--stop-timeout") {
      config.stop_timeout_ms = std::atoi(value().c_str());
    } else if (opt == "--load-interval") {
      timings.load_interval = std::chrono::milliseconds(std::atoi(value().c_str()));
    } else if (opt == "--upload-timeouts") {
      UploadTimeouts t;
      if (std::sscanf(value().c_str(), "%d,%d", &t.connect_us, &t.receive_ms) != 2)
        return Usage("bad --upload-timeouts");
      timings.running_timeouts = timings.stopping_timeouts = t;
    } else if (opt == "--store-busy-wait") {
      timings.store_busy_timeout_ms = std::atoi(value().c_str());
    } else if (opt == "--events") {
      events = std::atoi(value().c_str());
    } else if (opt == "--code") {
      code = value();
    } else if (opt == "--param") {
      const std::string kv = value();
      const auto eq = kv.find('=');
      params[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
    } else if (opt == "--hold") {
      hold = true;
    } else {
      return Usage("unknown option " + opt);
    }
  }
  if (!SetReportSettings(settings)) return Usage("settings refused");

  // Signals are taken by sigwait below, not by handlers.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  TransportMgr::ConfigureInstance(timings);
  KestorClient::InitSDK(config);
  KestorClient::set_common_params({{"A1", "23.1.8.0"}, {"channel_id", "3000"}});
  KestorClient::set_volatile_params({{"pid", [] { return std::to_string(::getpid()); }}});
  for (int i = 0; i < events; ++i) {
    ReportParams p = params;
    p["index"] = std::to_string(i);
    KestorClient::Report(code, p);
  }
  std::cout << "reported " << events << std::endl;
  if (hold) {
    int signal = 0;
    sigwait(&signals, &signal);
  }
  TransportMgr::Instance().Stop();
  std::cout << "stopped" << std::endl;
  return 0;
}
