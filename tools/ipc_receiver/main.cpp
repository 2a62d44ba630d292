// Test peer: a receiver on a channel of the emulated machine, in its own
// process.
//   ipc_receiver [--channel NAME] [--count N] [--max-ms T] [--wait-ms W]
// prints "connected <its connection id>", then "recv <size> <hex bytes>" for every buffer recv
// returns and "empty" for every empty one, until N buffers came or T ms passed.
//   ipc_receiver --layer [--own-id ID] [--handle ID,...] [--count N] [--max-ms T] [--stop-wait-ms S]
// runs the message layer instead, with a handler for each given message id
// that prints "handled <msg_id> <from> <to> <data>", until N messages were
// handled or T ms passed; then it stops the layer, waiting up to S ms (T when
// not given) for its task, and prints "stopped".
// The channel's own failure lines come on the same streams.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/ipc_manager.h"
#include "ipc/shm_channel.h"
#include "platform/process_start.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string channel = "UNKNOWN";
  int count = 1;
  long max_ms = 20000;
  long stop_wait_ms = -1;
  std::uint32_t wait_ms = 200;
  bool layer = false;
  std::int32_t own_id = ipc::kInstallerClientId;
  std::vector<std::int32_t> handle{50001};
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc || (i < argc && std::string(argv[i]) == "--layer"); ++i) {
    const std::string a = argv[i];
    if (a == "--layer") {
      o.layer = true;
      continue;
    }
    const std::string v = argv[++i];
    if (a == "--channel") o.channel = v;
    else if (a == "--count") o.count = std::stoi(v);
    else if (a == "--max-ms") o.max_ms = std::stol(v);
    else if (a == "--stop-wait-ms") o.stop_wait_ms = std::stol(v);
    else if (a == "--wait-ms") o.wait_ms = static_cast<std::uint32_t>(std::stoul(v));
    else if (a == "--own-id") o.own_id = std::stoi(v);
    else if (a == "--handle") {
      o.handle.clear();
      std::stringstream ss(v);
      for (std::string n; std::getline(ss, n, ',');) o.handle.push_back(std::stoi(n));
    }
  }
  return o;
}

int RunRaw(const Options& o) {
  ipc::shm_channel ch(o.channel, o.wait_ms);
  if (!ipc::connect_receiver(ch)) {
    std::printf("cannot connect\n");
    return 1;
  }
  std::printf("connected %u\n", ch.conn_id);
  const auto end = Clock::now() + std::chrono::milliseconds(o.max_ms);
  for (int got = 0; got < o.count && Clock::now() < end;) {
    ipc::recv_buffer b = ipc::recv(ch);
    if (b.empty()) {
      std::printf("empty\n");
      continue;
    }
    std::string hex;
    static const char* kHex = "0123456789abcdef";
    for (std::size_t i = 0; i < b.size(); ++i) {
      hex += kHex[b.data()[i] >> 4];
      hex += kHex[b.data()[i] & 15];
    }
    const std::size_t size = b.size();
    b.reset();  // a chunk goes back before the (maybe slow) output
    std::printf("recv %zu %s\n", size, hex.c_str());
    ++got;
  }
  return 0;
}

int RunLayer(const Options& o) {
  ipc::IpcManager manager;
  manager.recv_wait_ms = o.wait_ms;
  std::mutex mutex;
  std::condition_variable cv;
  int handled = 0;
  for (std::int32_t id : o.handle) {
    manager.handler_table()->RegisterHandler({id, [&](std::shared_ptr<ipc::IpcPacket> p) {
                                                const std::string data = p->data.dump();
                                                std::lock_guard lock(mutex);
                                                std::printf("handled %d %d %d %s\n", p->msg_id, p->from, p->to,
                                                            data.c_str());
                                                ++handled;
                                                cv.notify_all();
                                                return true;
                                              }});
  }
  manager.Start(o.own_id);
  {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::milliseconds(o.max_ms), [&] { return handled >= o.count; });
  }
  manager.Stop(std::chrono::milliseconds(o.stop_wait_ms >= 0 ? o.stop_wait_ms : o.max_ms));
  std::lock_guard lock(mutex);  // no handler prints past this line
  std::printf("stopped %s\n", manager.Finished() ? "finished" : "running");
  std::fflush(stdout);
  std::_Exit(0);  // handler threads still referring to this frame end with the process
}

}  // namespace

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Options o = Parse(argc, argv);
  return o.layer ? RunLayer(o) : RunRaw(o);
}
