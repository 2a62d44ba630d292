// GetFileMd5 on a 1 GiB file in the page cache against md5sum and openssl md5,
// measured in the same run; prints each one's best time and the ratios.
// usage: md5_bench [file] [MiB]   (the file is made when missing or of another size)
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/md5.h"
#include "platform/internal/paths.h"
#include "platform/machine.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 5;

// Keeps an existing file whose size already matches. Otherwise it writes data from a fixed seed
// (42), so every rebuilt file has the same contents and therefore the same digest.
void MakeFile(const fs::path& file, std::uint64_t bytes) {
  std::error_code ec;
  if (fs::file_size(file, ec) == bytes && !ec) return;
  std::printf("writing %s (%llu MiB)\n", file.c_str(), static_cast<unsigned long long>(bytes >> 20));
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::mt19937_64 gen(42);
  // 1<<17 words of 8 bytes make a 1 MiB chunk.
  std::vector<std::uint64_t> chunk(1 << 17);
  for (std::uint64_t done = 0; done < bytes;) {
    for (auto& w : chunk) w = gen();
    // The last write is cut to what remains; for example, 1.5 MiB is written as 1 MiB and then 0.5
    // MiB.
    const std::uint64_t n = std::min<std::uint64_t>(bytes - done, chunk.size() * 8);
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

// Runs a command and returns the first hexadecimal word it printed, upper case.
std::string RunDigestCommand(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  // "d41d8... file" or "MD5(file)= d41d8..."
  std::string hex;
  // Looks for the first run of 32 hex digits not preceded by another hex digit. find_first_not_of
  // returns npos when only hex digits remain, and npos is always at least i+32.
  for (std::size_t i = 0; i + 32 <= out.size(); ++i) {
    if (out.find_first_not_of("0123456789abcdefABCDEF", i) >= i + 32 && (i == 0 || !std::isxdigit(out[i - 1]))) {
      hex = out.substr(i, 32);
      break;
    }
  }
  // Upper case, so the three digests compare equal whatever case each tool prints.
  for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

struct Timing {
  // Starts far above any real run, so the first measured time replaces it.
  double best_s = 1e9;
  std::string digest;
};

// The best of kRounds runs is kept. The digest is the one from the last run and is used only for
// the agreement check.
Timing Measure(const std::function<std::string()>& run) {
  Timing t;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    t.digest = run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    t.best_s = std::min(t.best_s, took.count());
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path file = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kelvars-md5-bench" / "data.bin";
  // Size in MiB, turned into bytes by the shift (1024 gives 1 GiB).
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  MakeFile(file, mib << 20);
  platform::Machine::Use(file.parent_path() / "machine");
  // GetFileMd5 takes a Windows-style path, built here with the platform's path mapping after
  // Machine::Use has set the machine root.
  const std::u16string windows_path = platform::WindowsPathOf(fs::absolute(file));
  // Single quotes keep the shell from splitting or expanding the path in the popen commands.
  const std::string quoted = "'" + fs::absolute(file).string() + "'";

  // Into the page cache first.
  RunDigestCommand("cat " + quoted + " > /dev/null");

  const Timing ours = Measure([&] { return GetFileMd5(windows_path); });
  const Timing md5sum = Measure([&] { return RunDigestCommand("md5sum " + quoted); });
  const Timing openssl = Measure([&] { return RunDigestCommand("openssl md5 " + quoted); });

  const double mb = static_cast<double>(mib);
  auto line = [&](const char* name, const Timing& t) {
    std::printf("%-12s %8.3f s  %8.1f MiB/s  %s\n", name, t.best_s, mb / t.best_s, t.digest.c_str());
  };
  std::printf("best of %d runs, %llu MiB file\n", kRounds, static_cast<unsigned long long>(mib));
  line("GetFileMd5", ours);
  line("md5sum", md5sum);
  line("openssl md5", openssl);
  // Ratios of best times; below 1 means GetFileMd5 was faster.
  std::printf("ratio GetFileMd5 / openssl md5: %.3f (target <= 1.15)\n", ours.best_s / openssl.best_s);
  std::printf("ratio GetFileMd5 / md5sum:      %.3f\n", ours.best_s / md5sum.best_s);
  // The timings count only if all three tools give the same digest; otherwise the exit status is
  // 1.
  if (ours.digest != openssl.digest || ours.digest != md5sum.digest) {
    std::printf("DIGESTS DIFFER\n");
    return 1;
  }
  return 0;
}
