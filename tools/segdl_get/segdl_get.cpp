// One download from the command line, on the machine KELVARS_MACHINE names.
//
// usage: segdl_get [--threads N] [--slices N] [--flush-ms N] [--cache BYTES] [--stall-seconds N]
//                  [--connect-ms N] [--file-info-ms N] [--hash-type T --hash HEX] [--log FILE] URL TARGET
//
// Prints "progress <downloaded> <total>" at every progress report and
// "result <NAME>" at the end; the exit code is the result's value.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "downloader/downloader.h"

// Options are applied in the order they appear, so a repeated flag keeps its last value. Every
// usage error exits with 64 before curl or the downloader is touched.
int main(int argc, char** argv) {
  segdl::Options options;
  std::string url, target, log_path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argv entry as this flag's value and advances i past it, so the loop does not
    // read that value again as an argument. A flag given last, with no value after it, ends the
    // process with 64.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(64);
      }
      return argv[++i];
    };
    if (a == "--threads") {
      options.thread_num = std::atoi(value().c_str());
    } else if (a == "--flush-ms") {
      options.timings.flush_interval = std::chrono::milliseconds(std::atoll(value().c_str()));
    } else if (a == "--slices") {
      // A slice count always sets slice_policy to 2 together with the count given.
      options.slice_policy = 2;
      options.slice_policy_value = std::atoll(value().c_str());
    } else if (a == "--cache") {
      options.disk_cache_size = std::atoi(value().c_str());
    } else if (a == "--stall-seconds") {
      options.timings.stall_seconds = std::atol(value().c_str());
    } else if (a == "--connect-ms") {
      options.network_conn_timeout = std::atoi(value().c_str());
    } else if (a == "--file-info-ms") {
      options.timings.file_info_timeout = std::chrono::milliseconds(std::atoll(value().c_str()));
    } else if (a == "--hash-type") {
      options.hash_type = std::atoi(value().c_str());
    } else if (a == "--hash") {
      options.hash_value = value();
    } else if (a == "--log") {
      log_path = value();
    } else if (url.empty()) {
      url = a;
    } else if (target.empty()) {
      target = a;
    } else {
      std::fprintf(stderr, "unexpected argument %s\n", a.c_str());
      return 64;
    }
  }
  if (url.empty() || target.empty()) {
    std::fprintf(stderr, "usage: segdl_get [options] URL TARGET\n");
    return 64;
  }
  // Initialised only after the arguments are accepted and cleaned up at the end, after the
  // download's result has been read.
  curl_global_init(CURL_GLOBAL_ALL);

  // The mutex and stream are declared before the downloader, so they outlive it. The lock keeps
  // whole lines apart when the functor is called from more than one thread.
  std::mutex log_mutex;
  std::ofstream log_file;
  if (!log_path.empty()) {
    log_file.open(log_path, std::ios::app);
    options.log_functor = [&](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mutex);
      log_file << line;
      log_file.flush();
    };
  }

  segdl::Downloader downloader;
  // A refused option set ends the program with that Result's value as the exit code.
  if (const segdl::Result r = downloader.set_options(options); r != segdl::SUCCESSED) {
    std::fprintf(stderr, "options refused: %s\n", segdl::result_name(r));
    return r;
  }
  // start hands back something whose get() blocks until the download ends, so main waits here for
  // the final Result.
  const segdl::Result result =
      downloader
          .start(
              url, target, nullptr,
              [](std::int64_t total, std::int64_t done) {
                // The callback receives (total, done) but prints done first, matching the
                // "progress <downloaded> <total>" line.
                std::printf("progress %lld %lld\n", static_cast<long long>(done), static_cast<long long>(total));
                std::fflush(stdout);
              },
              nullptr)
          .get();
  std::printf("result %s\n", segdl::result_name(result));
  std::fflush(stdout);
  curl_global_cleanup();
  // The exit code is the numeric value of the Result, as with refused options.
  return result;
}
