// The store stand-in's sender: writes messages into a channel of the emulated
// machine as the store does. By default it sends message 50001 from the store
// (10001) to the installer (10007) with the app's progress:
//   ipc_sender --state app_downloading --progress 0.5 [--engine]
// Other options (tests):
//   --channel NAME      channel (default UNKNOWN)
//   --from N --to N --msg-id N
//   --data JSON         the "data" value as it is
//   --text TEXT         TEXT and a NUL as the whole message, not JSON-built
//   --sizes N,N,...     one message per size, padded to exactly N bytes
//   --count N           send N times; an object "data" gets "seq": index
//   --carrier auto|elements|chunk|cycle
//   --elements FILE     raw elements: a JSON array of {"msg_id", "remain",
//                       "in_storage", "conn_id", "payload" (text),
//                       "payload_hex", "buf_id"}
//   --hold rd|wt|cc     take that waiter's mutex, say "holding", wait to be killed
//   --claim-and-hang    claim a slot without committing it, say "holding", wait
//   --receivers N       wait until N receivers are connected (1)
//   --timeout-ms N      longest wait for receivers, a slot or a chunk (10000)
// Prints "sent N" and exits 0 when everything was delivered; else the error on
// standard error and exit 1.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process_start.h"
#include "tools/ipc_sender/store_sender.h"

namespace {

struct Options {
  std::string channel = "UNKNOWN";
  std::int32_t from = 10001, to = 10007, msg_id = 50001;
  nlohmann::json data;
  std::string state = "app_downloading", progress = "0";
  bool engine = false;
  std::optional<std::string> text;
  std::vector<std::size_t> sizes;
  int count = 1;
  std::string carrier = "auto";
  std::string elements_file;
  std::string hold;
  bool claim_and_hang = false;
  long timeout_ms = 10000;
  int receivers = 1;
};

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr, "ipc_sender: %s\n", why.c_str());
  std::exit(2);
}

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<store_ipc::RawElement> ReadElements(const std::string& file) {
  std::ifstream in(file);
  const nlohmann::json list = nlohmann::json::parse(in, nullptr, false);
  if (!list.is_array()) Usage("--elements needs a JSON array");
  std::vector<store_ipc::RawElement> out;
  for (const auto& j : list) {
    store_ipc::RawElement e;
    if (j.contains("conn_id")) e.conn_id = j["conn_id"].get<std::uint32_t>();
    e.msg_id = j.value("msg_id", 0u);
    e.remain = j.value("remain", 0);
    e.in_storage = j.value("in_storage", std::uint8_t{0});
    if (j.contains("payload")) {
      const std::string t = j["payload"].get<std::string>();
      e.payload.assign(t.begin(), t.end());
    }
    if (j.contains("payload_hex")) e.payload = FromHex(j["payload_hex"].get<std::string>());
    if (j.contains("buf_id")) {
      const auto id = j["buf_id"].get<std::int64_t>();
      e.payload.resize(std::max<std::size_t>(e.payload.size(), 4));
      const auto u = static_cast<std::uint32_t>(id);
      std::memcpy(e.payload.data(), &u, 4);
    }
    out.push_back(std::move(e));
  }
  return out;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--channel") o.channel = next();
    else if (a == "--from") o.from = std::stoi(next());
    else if (a == "--to") o.to = std::stoi(next());
    else if (a == "--msg-id") o.msg_id = std::stoi(next());
    else if (a == "--data") {
      o.data = nlohmann::json::parse(next(), nullptr, false);
      if (o.data.is_discarded()) Usage("--data is not JSON");
    } else if (a == "--state") o.state = next();
    else if (a == "--progress") o.progress = next();
    else if (a == "--engine") o.engine = true;
    else if (a == "--text") o.text = next();
    else if (a == "--sizes") {
      std::stringstream ss(next());
      for (std::string n; std::getline(ss, n, ',');) o.sizes.push_back(std::stoul(n));
    } else if (a == "--count") o.count = std::stoi(next());
    else if (a == "--carrier") o.carrier = next();
    else if (a == "--elements") o.elements_file = next();
    else if (a == "--hold") o.hold = next();
    else if (a == "--claim-and-hang") o.claim_and_hang = true;
    else if (a == "--timeout-ms") o.timeout_ms = std::stol(next());
    else if (a == "--receivers") o.receivers = std::stoi(next());
    else Usage("unknown option " + a);
  }
  if (o.data.is_null())
    o.data = {{"state", o.state}, {"progress", o.progress}, {"is_installing_engine", o.engine}};
  return o;
}

store_ipc::Carrier CarrierOf(const std::string& name, int index) {
  if (name == "elements") return store_ipc::Carrier::kElements;
  if (name == "chunk") return store_ipc::Carrier::kChunk;
  if (name == "cycle") return index % 2 == 0 ? store_ipc::Carrier::kElements : store_ipc::Carrier::kChunk;
  if (name == "auto") return store_ipc::Carrier::kAuto;
  Usage("unknown carrier " + name);
}

// A message of exactly `size` bytes (NUL included) whose "data" is a text of
// that many "a" characters that fit.
std::string Padded(const Options& o, std::size_t size) {
  const std::size_t base = store_ipc::MessageText(o.from, o.to, o.msg_id, "").size();
  if (size < base) Usage("size " + std::to_string(size) + " is below the smallest message, " + std::to_string(base));
  return store_ipc::MessageText(o.from, o.to, o.msg_id, std::string(size - base, 'a'));
}

[[noreturn]] void HangHolding() {
  std::printf("holding\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  const Options o = Parse(argc, argv);
  store_ipc::Sender sender(o.channel, std::chrono::milliseconds(o.timeout_ms));
  if (!sender.ready()) {
    std::fprintf(stderr, "ipc_sender: %s\n", sender.error().c_str());
    return 1;
  }
  if (!o.hold.empty()) {
    ipc::waiter* w = o.hold == "rd"   ? &sender.channel().rd_waiter
                     : o.hold == "wt" ? &sender.channel().wt_waiter
                     : o.hold == "cc" ? &sender.channel().cc_waiter
                                      : nullptr;
    if (w == nullptr) Usage("--hold takes rd, wt or cc");
    if (!w->lock().lock()) return 1;
    HangHolding();
  }
  if (!sender.WaitForReceiver(o.receivers)) {
    std::fprintf(stderr, "ipc_sender: %s\n", sender.error().c_str());
    return 1;
  }
  if (o.claim_and_hang) {
    if (!sender.ClaimSlotAndStop()) return 1;
    HangHolding();
  }
  int sent = 0;
  auto report = [&](bool ok) {
    if (ok) ++sent;
    else std::fprintf(stderr, "ipc_sender: %s\n", sender.error().c_str());
    return ok;
  };
  if (!o.elements_file.empty()) {
    for (const auto& e : ReadElements(o.elements_file))
      if (!report(sender.SendElement(e))) return 1;
  } else if (!o.sizes.empty()) {
    for (std::size_t i = 0; i < o.sizes.size(); ++i)
      if (!report(sender.Send(Padded(o, o.sizes[i]), CarrierOf(o.carrier, static_cast<int>(i)))))
        return 1;
  } else {
    for (int i = 0; i < o.count; ++i) {
      std::string message;
      if (o.text) {
        message = *o.text;
        message.push_back('\0');
      } else {
        nlohmann::json data = o.data;
        if (o.count > 1 && data.is_object()) data["seq"] = i;
        message = store_ipc::MessageText(o.from, o.to, o.msg_id, data);
      }
      if (!report(sender.Send(message, CarrierOf(o.carrier, i)))) return 1;
    }
  }
  if (!sender.WaitForChunks()) {
    std::fprintf(stderr, "ipc_sender: %s\n", sender.error().c_str());
    return 1;
  }
  std::printf("sent %d\n", sent);
  return 0;
}
