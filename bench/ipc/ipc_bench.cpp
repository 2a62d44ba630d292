// The shared-memory channel against a Unix-domain socket on the same machine,
// measured in the same run:
//  - latency, ping-pong: from the sender's send to the receiver's read (the
//    transport), and to the start of the handler (the whole receive path:
//    copy, JSON, packet, a thread per message; the socket side does the same
//    work after its read), for one-element, multi-element and chunk messages;
//  - burst throughput of small messages;
//  - CPU time of a receiver that waits with nothing to read.
// Prints p50/p99 per case and the ratios against the socket.
// usage: ipc_bench [latency samples, default 2000]
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/ipc_manager.h"
#include "ipc/shm_channel.h"
#include "platform/machine.h"
#include "tools/ipc_sender/store_sender.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds on the steady clock. The sender and the receiver run in the same process, so the
// difference between their two readings is a real latency.
std::int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// One-shot hand-back from the receiver to the sender, outside what is measured.
class Pong {
 public:
  // Sets the flag under the lock and wakes the waiter. The flag stays set, so a Give that comes
  // before the matching Take is not lost.
  void Give() {
    std::lock_guard lock(m_);
    ready_ = true;
    cv_.notify_one();
  }
  // Waits until the flag is set, then clears it, so each Give releases one Take and the next
  // sample starts only after the receiver has finished with the last one.
  void Take() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return ready_; });
    ready_ = false;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool ready_ = false;
};

struct Stats {
  double p50_us = 0, p99_us = 0;
};

// Sorts its own copy and picks the entries at index q*(n-1), cut down to a whole number, then
// divides by 1000 to give microseconds. With 2000 samples, p50 is element 999 and p99 is element
// 1979.
Stats Summarise(std::vector<std::int64_t> ns) {
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) { return static_cast<double>(ns[static_cast<std::size_t>(q * static_cast<double>(ns.size() - 1))]) / 1000.0; };
  return {at(0.50), at(0.99)};
}

// A message of `size` bytes that parses as the installer's message 50001 and
// carries the send time in "data".
std::string TimedMessage(std::size_t size, std::int64_t t0) {
  // The message is first built with an empty pad to learn its base size.
  nlohmann::json data = {{"t0", t0}, {"pad", ""}};
  std::string m = store_ipc::MessageText(10001, 10007, 50001, data);
  // The pad only grows the message up to the requested size. If the base message is already larger
  // than size, it is returned unchanged.
  if (m.size() < size) {
    data["pad"] = std::string(size - m.size(), 'a');
    m = store_ipc::MessageText(10001, 10007, 50001, data);
  }
  return m;
}

std::int64_t SentAt(const std::string& text) {
  const nlohmann::json j = ipc::ParseMessageText(text);
  return j["data"]["t0"].get<std::int64_t>();
}

// The receive path after the transport, as the message layer runs it.
void HandleLikeTheLayer(std::string text, const std::function<void(std::int64_t)>& on_handler_start) {
  // Same steps as the layer after its read: parse the text, build a packet, and start a detached
  // thread per message. The handler-start time therefore includes the cost of starting that
  // thread.
  const nlohmann::json value = ipc::ParseMessageText(text);
  auto packet = ipc::ParseIpcPacket(value);
  std::thread([packet, on_handler_start] { on_handler_start(packet->data["t0"].get<std::int64_t>()); }).detach();
}

struct Case {
  const char* name;
  std::size_t size;
  store_ipc::Carrier carrier;
};

// --- transport latency -----------------------------------------------------

std::vector<std::int64_t> ShmTransport(const Case& c, int samples) {
  // The receiving end is set up and connected before the sender is made.
  ipc::shm_channel receiver("bench", ipc::kDefaultWaitMs);
  ipc::connect_receiver(receiver);
  store_ipc::Sender sender("bench");
  Pong pong;
  std::vector<std::int64_t> lat;
  // Only this thread writes lat, and the sender reads it only after join, so no mutex is needed
  // here, unlike the handler cases.
  std::thread r([&] {
    for (int i = 0; i < samples; ++i) {
      ipc::recv_buffer b = ipc::recv(receiver);
      // t1 is taken right after recv returns and before the text is parsed, so parsing stays out
      // of the transport figure.
      const std::int64_t t1 = NowNs();
      lat.push_back(t1 - SentAt(std::string(reinterpret_cast<const char*>(b.data()), b.size())));
      // The buffer is reset before the pong, so it has already been released when the sender sends
      // its next message.
      b.reset();
      pong.Give();
    }
  });
  // Ping-pong keeps one message in flight at a time. NowNs is evaluated as an argument before
  // TimedMessage builds the text, so building the message is inside the measured span, on the
  // socket side as well.
  for (int i = 0; i < samples; ++i) {
    sender.Send(TimedMessage(c.size, NowNs()), c.carrier);
    pong.Take();
  }
  r.join();
  return lat;
}

// Loops because a stream read may return fewer bytes than asked for. It returns false on end of
// stream (0) or on error, which ends the receiver loops.
bool ReadAll(int fd, char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Loops over short writes and stops quietly on an error or a zero-byte write.
void WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put <= 0) return;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
}

// Messages framed by a 4-byte length.
void SocketSend(int fd, const std::string& m) {
  std::string frame(4, '\0');
  const auto n = static_cast<std::uint32_t>(m.size());
  std::memcpy(frame.data(), &n, 4);
  frame += m;
  WriteAll(fd, frame.data(), frame.size());
}

// m is resized to the announced length and filled in place, so one string is reused across calls.
bool SocketRecv(int fd, std::string& m) {
  std::uint32_t n = 0;
  if (!ReadAll(fd, reinterpret_cast<char*>(&n), 4)) return false;
  m.resize(n);
  return ReadAll(fd, m.data(), n);
}

// A connected socket pair stands in for a local connection between processes, with both ends in
// this process.
std::vector<std::int64_t> SocketTransport(const Case& c, int samples) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  Pong pong;
  std::vector<std::int64_t> lat;
  std::thread r([&] {
    std::string m;
    // The loop also ends early if SocketRecv fails, for example when the other end is closed.
    for (int i = 0; i < samples && SocketRecv(fds[1], m); ++i) {
      lat.push_back(NowNs() - SentAt(m));
      pong.Give();
    }
  });
  for (int i = 0; i < samples; ++i) {
    SocketSend(fds[0], TimedMessage(c.size, NowNs()));
    pong.Take();
  }
  r.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return lat;
}

// --- to the handler's start ------------------------------------------------

std::vector<std::int64_t> ShmToHandler(const Case& c, int samples) {
  // The full message layer: a handler for message 50001 records the time from the send to the
  // handler's start.
  ipc::IpcManager manager;
  Pong pong;
  std::vector<std::int64_t> lat;
  // Handlers may run on threads other than this one, so every access to lat goes through this
  // mutex.
  std::mutex lat_mutex;
  manager.handler_table()->RegisterHandler({50001, [&](std::shared_ptr<ipc::IpcPacket> p) {
                                              const std::int64_t t1 = NowNs();
                                              {
                                                std::lock_guard lock(lat_mutex);
                                                lat.push_back(t1 - p->data["t0"].get<std::int64_t>());
                                              }
                                              pong.Give();
                                              return true;
                                            }});
  // Started with the installer's client id. The sender below waits for the receiver before it
  // sends the first sample.
  manager.Start(ipc::kInstallerClientId);
  {
    // The sender is scoped so it is destroyed before the manager stops.
    store_ipc::Sender sender("UNKNOWN");
    sender.WaitForReceiver();
    for (int i = 0; i < samples; ++i) {
      sender.Send(TimedMessage(c.size, NowNs()), c.carrier);
      pong.Take();
    }
  }
  manager.Stop();
  // The lock is held while lat is copied out, since a handler thread may still hold it.
  std::lock_guard lock(lat_mutex);
  return lat;
}

std::vector<std::int64_t> SocketToHandler(const Case& c, int samples) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  Pong pong;
  std::vector<std::int64_t> lat;
  std::mutex lat_mutex;
  // Same bookkeeping as the shared-memory handler above, called from the thread that
  // HandleLikeTheLayer starts.
  auto on_start = [&](std::int64_t t0) {
    const std::int64_t t1 = NowNs();
    {
      std::lock_guard lock(lat_mutex);
      lat.push_back(t1 - t0);
    }
    pong.Give();
  };
  std::thread r([&] {
    std::string m;
    // Each message read goes through the same parse, packet and thread steps as the layer, so both
    // handler figures cover equal work after the read.
    for (int i = 0; i < samples && SocketRecv(fds[1], m); ++i) HandleLikeTheLayer(m, on_start);
  });
  for (int i = 0; i < samples; ++i) {
    SocketSend(fds[0], TimedMessage(c.size, NowNs()));
    pong.Take();
  }
  r.join();
  ::close(fds[0]);
  ::close(fds[1]);
  std::lock_guard lock(lat_mutex);
  return lat;
}

// --- burst -----------------------------------------------------------------

double ShmBurst(std::size_t size, int count) {
  // Burst mode: the sender never waits for the receiver, so the figure reflects throughput rather
  // than latency.
  ipc::shm_channel receiver("burst", ipc::kDefaultWaitMs);
  ipc::connect_receiver(receiver);
  store_ipc::Sender sender("burst");
  const std::string m(size, 'm');
  // The clock starts before the reader thread is created, so thread start-up is included.
  // SocketBurst does the same.
  const auto start = Clock::now();
  // An empty result means the wait ended with nothing read; it is not counted and recv is called
  // again until count messages arrive.
  std::thread r([&] {
    for (int got = 0; got < count;)
      if (!ipc::recv(receiver).empty()) ++got;
  });
  for (int i = 0; i < count; ++i) sender.Send(m, store_ipc::Carrier::kElements);
  r.join();
  // Rate is messages over elapsed seconds; for example, 200000 messages in 0.5 s gives 400000
  // msg/s.
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

double SocketBurst(std::size_t size, int count) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  const std::string m(size, 'm');
  const auto start = Clock::now();
  std::thread r([&] {
    std::string got;
    // The loop body is empty: messages are only read, with nothing done to them.
    for (int i = 0; i < count && SocketRecv(fds[1], got); ++i) {
    }
  });
  for (int i = 0; i < count; ++i) SocketSend(fds[0], m);
  r.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// --- idle --------------------------------------------------------------------

double ProcessCpuSeconds() {
  // CPU time of the whole process, summed over all threads, including this thread while it sleeps.
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU share of one core spent while `waiting` runs for `seconds`.
double IdleCpuPercent(const std::function<void()>& start, const std::function<void()>& stop, double seconds) {
  // Starts the receiver, lets it settle for 200 ms outside the measurement, then measures process
  // CPU over the given time. For example, 0.003 s of CPU over 3 s gives 0.1%.
  start();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // settled into its wait
  const double cpu0 = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = ProcessCpuSeconds() - cpu0;
  stop();
  return 100.0 * cpu / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number.
  const int samples = argc > 1 ? std::atoi(argv[1]) : 2000;
  const auto root = std::filesystem::temp_directory_path() / ("kelvars-ipc-bench-" + std::to_string(::getpid()));
  platform::Machine::Use(root);

  const Case cases[] = {{"one element (64 B)", 64, store_ipc::Carrier::kElements},
                        {"elements (1000 B)", 1000, store_ipc::Carrier::kElements},
                        {"chunk (10000 B)", 10000, store_ipc::Carrier::kChunk}};
  std::printf("latency, %d ping-pong samples each (microseconds)\n", samples);
  std::printf("%-20s %-10s %9s %9s   %9s %9s   %s\n", "message", "path", "shm p50", "shm p99", "sock p50", "sock p99",
              "p99 shm/socket");
  for (const Case& c : cases) {
    // Path 0 measures the transport only; path 1 measures up to the handler's start.
    for (int path = 0; path < 2; ++path) {
      const Stats shm = Summarise(path == 0 ? ShmTransport(c, samples) : ShmToHandler(c, samples));
      const Stats sock = Summarise(path == 0 ? SocketTransport(c, samples) : SocketToHandler(c, samples));
      std::printf("%-20s %-10s %9.1f %9.1f   %9.1f %9.1f   %.2f (target <= 2)\n", c.name,
                  path == 0 ? "transport" : "handler", shm.p50_us, shm.p99_us, sock.p50_us, sock.p99_us,
                  shm.p99_us / sock.p99_us);
    }
  }

  constexpr int kBurst = 200000;
  // Two message sizes, each sent 200000 times over both transports.
  for (std::size_t size : {64, 1000}) {
    const double shm = ShmBurst(size, kBurst);
    const double sock = SocketBurst(size, kBurst);
    std::printf("burst of %d x %zu B: shm %.0f msg/s, socket %.0f msg/s, ratio %.2f\n", kBurst, size, shm, sock,
                shm / sock);
  }

  // A manager that is started and left with nothing to read, to measure its idle CPU cost.
  ipc::IpcManager idle;
  const double shm_idle = IdleCpuPercent([&] { idle.Start(ipc::kInstallerClientId); }, [&] { idle.Stop(); }, 3.0);
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::thread reader;
  const double sock_idle = IdleCpuPercent(
      [&] {
        // The reader blocks in read. Closing fds[0] in the stop function ends the stream, read
        // returns 0, and the thread exits so join can return.
        reader = std::thread([&] {
          char c;
          while (::read(fds[1], &c, 1) > 0) {
          }
        });
      },
      [&] {
        ::close(fds[0]);
        reader.join();
      },
      3.0);
  ::close(fds[1]);
  std::printf("idle receiver over 3 s: shm %.3f%% of a core, socket %.3f%% (target near 0)\n", shm_idle, sock_idle);

  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
