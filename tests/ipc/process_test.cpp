// The channel between real processes of one emulated machine: the store
// stand-in's sender (tools/ipc_sender) and a receiver peer (tools/ipc_receiver).
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "ipc/sync_objects.h"
#include "tests/ipc/peers.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"
#include "tools/ipc_sender/store_sender.h"

namespace {

using nlohmann::json;
using ipc_test::kPeerEnd;
using ipc_test::kPeerPatience;
using ipc_test::Ms;
using ipc_test::ReceiverArgs;
using testing_support::BackgroundProgram;
using testing_support::BinPath;
using testing_support::ProgramResult;
using testing_support::RunProgram;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

// The buffers a raw receiver printed ("recv <size> <hex>"), as bytes.
std::vector<std::string> Received(const std::string& out) {
  std::vector<std::string> got;
  for (const auto& line : Lines(out)) {
    if (line.rfind("recv ", 0) != 0) continue;
    const std::string hex = line.substr(line.find(' ', 5) + 1);
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    got.push_back(bytes);
  }
  return got;
}

// "handled <msg_id> <from> <to> <data>" lines of a layer receiver: the data.
std::vector<json> Handled(const std::string& out) {
  std::vector<json> got;
  for (const auto& line : Lines(out)) {
    static const std::regex kHandled(R"(handled (\d+) (\d+) (\d+) (.*))");
    std::smatch m;
    if (std::regex_match(line, m, kHandled)) got.push_back(json::parse(m[4].str()));
  }
  return got;
}

// What is wrong with `got` as the sequence 0..n-1: which are missing, which
// came more than once (or are none of them), and the first out of place.
std::string Misses(const std::vector<int>& got, int n) {
  std::map<int, int> times;
  for (int i : got) ++times[i];
  std::vector<int> missing, repeated;
  for (int i = 0; i < n; ++i)
    if (times[i] == 0) missing.push_back(i);
  for (const auto& [i, k] : times)
    if (k > 1 || i < 0 || i >= n) repeated.push_back(i);
  std::string out = std::to_string(missing.size()) + " missing " + testing::PrintToString(missing) + ", " +
                    std::to_string(repeated.size()) + " more than once or unknown " + testing::PrintToString(repeated);
  for (std::size_t at = 0; at < got.size(); ++at)
    if (got[at] != static_cast<int>(at))
      return out + ", first out of place: " + std::to_string(got[at]) + " at " + std::to_string(at);
  return out;
}

std::string Message(std::int32_t to, std::int32_t msg_id, const json& data) {
  return store_ipc::MessageText(10001, to, msg_id, data);
}

ProgramResult Send(const std::vector<std::string>& args) {
  ProgramResult r = ipc_test::RunSender(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r;
}

class IpcProcessTest : public testing_support::MachineTest {
 protected:
  std::string ElementsFile(const json& elements) {
    const auto file = root_.parent_path() / "elements.json";
    std::ofstream(file) << elements.dump();
    return file.string();
  }
};

TEST_F(IpcProcessTest, OneElementSeveralElementsAndChunkMessagesArriveWholeAndInOrder) {
  // 1.5 MB, more than a message of elements may have, goes whole in a chunk.
  BackgroundProgram receiver(BinPath("ipc_receiver"), ReceiverArgs({"--count", "7"}));
  // Sent while the receiver's output is read: its lines are longer than a pipe holds.
  std::thread sender([] { Send({"--sizes", "64,65,200,4096,4097,1500000,300000"}); });
  const ProgramResult r = receiver.Wait(kPeerEnd);
  sender.join();
  const std::vector<std::string> got = Received(r.out);
  std::vector<std::size_t> sizes;
  for (const std::string& m : got) sizes.push_back(m.size());
  ASSERT_EQ(got.size(), 7u) << "sizes " << testing::PrintToString(sizes) << "\n" << r.err;
  std::size_t i = 0;
  for (std::size_t size : {64, 65, 200, 4096, 4097, 1500000, 300000}) {
    const std::string& m = got[i++];
    ASSERT_EQ(m.size(), size);
    EXPECT_EQ(m.back(), '\0');
    const json j = json::parse(m.substr(0, m.size() - 1));
    EXPECT_EQ(j["data"], std::string(j["data"].get<std::string>().size(), 'a'));
    EXPECT_EQ(m, Message(10007, 50001, j["data"]));
  }
  EXPECT_EQ(r.err, "");
}

TEST_F(IpcProcessTest, TheLayerHandlesOnlyTheInstallersWellFormedMessages) {
  BackgroundProgram receiver(BinPath("ipc_receiver"), ReceiverArgs({"--layer", "--count", "2"}));
  Send({"--to", "10001", "--data", R"({"n":0})"});  // another client
  Send({"--text", "not json"});
  Send({"--text", R"({"from":10001,"to":10007,"msg_id":50001})"});  // no data
  Send({"--msg-id", "7", "--data", R"({"n":0})"});                  // no handler
  Send({"--data", R"({"n":1})"});
  Send({"--data", R"({"n":2})", "--carrier", "chunk"});
  const ProgramResult r = receiver.Wait(kPeerEnd);
  std::vector<json> got = Handled(r.out);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<json>{json{{"n", 1}}, json{{"n", 2}}})) << r.out;
  EXPECT_NE(r.out.find("stopped finished"), std::string::npos);
}

TEST_F(IpcProcessTest, MalformedElementsAreDroppedWithTheirLines) {
  json elements = json::array({
      {{"msg_id", 900}, {"remain", -64}},                                   // r_size 0
      {{"msg_id", 901}, {"remain", 200}, {"in_storage", 1}, {"buf_id", -1}},  // chunk ids out of range
      {{"msg_id", 902}, {"remain", 200}, {"in_storage", 1}, {"buf_id", 32}},
      {{"msg_id", 903}, {"remain", 86}, {"payload", std::string(64, 'F')}},  // 150 bytes, middle piece missing
      {{"msg_id", 903}, {"remain", -42}, {"payload", std::string(22, 'L')}},
      {{"msg_id", 904}, {"remain", -59}, {"payload", "hello"}},
  });
  // 1025 partial messages pending; the first piece of 20000 prunes those more
  // than 8192 away (11000-11807) and keeps the others (11808-12024).
  for (int id = 11000; id < 12025; ++id) elements.push_back({{"msg_id", id}, {"remain", 100}});
  elements.push_back({{"msg_id", 20000}, {"remain", 100}});
  elements.push_back({{"msg_id", 11000}, {"remain", -28}, {"payload", "p"}});
  elements.push_back({{"msg_id", 11808}, {"remain", -28}, {"payload", "k"}});
  BackgroundProgram receiver(BinPath("ipc_receiver"), ReceiverArgs({"--count", "4"}));
  ASSERT_TRUE(receiver.WaitForOutput("\n", kPeerPatience));
  // An element that carries the receiver's own connection id is skipped.
  const std::uint32_t own = static_cast<std::uint32_t>(std::stoul(Lines(receiver.Output())[0].substr(10)));
  elements.insert(elements.begin(), json{{"msg_id", 899}, {"remain", -61}, {"conn_id", own}, {"payload", "own"}});
  Send({"--elements", ElementsFile(elements)});
  const ProgramResult r = receiver.Wait(kPeerEnd);
  const std::vector<std::string> got = Received(r.out);
  ASSERT_EQ(got.size(), 4u) << r.out;
  EXPECT_EQ(got[0], std::string(64, 'F') + std::string(22, 'L') + std::string(64, '\0'));
  EXPECT_EQ(got[1], "hello");
  EXPECT_EQ(got[2], "p" + std::string(35, '\0'));  // pruned: only its tail came, as a message of its own
  EXPECT_EQ(got[3].size(), 164u);                  // kept: whole
  EXPECT_EQ(got[3][64], 'k');
  EXPECT_EQ(r.err,
            "fail: recv, r_size = 0\n"
            "[find_storage] id is invalid: id = -1, size = 264\n"
            "[find_storage] id is invalid: id = 32, size = 264\n");
  EXPECT_NE(r.out.find("fail: shm::handle for large message. msg_id: 901, buf_id: 4294967295, size: 264\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("fail: shm::handle for large message. msg_id: 902, buf_id: 32, size: 264\n"), std::string::npos);
}

TEST_F(IpcProcessTest, ASenderKilledHoldingTheReadWaitersMutexLeavesTheReceiverWorking) {
  ipc::waiter rd;  // keeps the objects alive, as the receiver's process would
  ASSERT_TRUE(rd.open("__RD_CONN__UNKNOWN"));
  {
    BackgroundProgram holder(BinPath("ipc_sender"), {"--hold", "rd"});
    ASSERT_TRUE(holder.WaitForOutput("holding\n", kPeerPatience));
    holder.Kill(SIGKILL);
    holder.Wait();
  }
  BackgroundProgram receiver(BinPath("ipc_receiver"), ReceiverArgs({"--count", "2"}));
  const ProgramResult sent = Send({"--text", "one"});
  Send({"--text", "two"});
  const ProgramResult r = receiver.Wait(kPeerEnd);
  EXPECT_EQ(Received(r.out), (std::vector<std::string>{std::string("one\0", 4), std::string("two\0", 4)}));
  // Whoever locked it first took it over.
  const std::regex abandoned(R"(fail WaitForSingleObject\[\d+\]: WAIT_ABANDONED, try again\.\n)");
  EXPECT_TRUE(std::regex_search(r.out, abandoned) || std::regex_search(sent.out, abandoned)) << r.out << sent.out;
}

TEST_F(IpcProcessTest, ASenderKilledInTheMiddleOfASendDoesNotStopTheChannel) {
  BackgroundProgram receiver(BinPath("ipc_receiver"), ReceiverArgs({"--count", "2"}));
  {
    // It claims the next slot and dies before committing it, holding the senders' lock.
    BackgroundProgram dying(BinPath("ipc_sender"), {"--claim-and-hang", "--timeout-ms", Ms(kPeerPatience)});
    ASSERT_TRUE(dying.WaitForOutput("holding\n", kPeerPatience));
    dying.Kill(SIGKILL);
    dying.Wait();
  }
  Send({"--text", "after"});
  const ProgramResult r = receiver.Wait(kPeerEnd);
  // The next sender filled the claimed slot with an empty message and went on.
  EXPECT_EQ(Received(r.out), (std::vector<std::string>{std::string(1, '\0'), std::string("after\0", 6)})) << r.out;
}

TEST_F(IpcProcessTest, StressSeveralSendersThousandsOfMessagesEachReceivedOnce) {
  constexpr int kSenders = 4, kEach = 300;
  const std::string total = std::to_string(kSenders * kEach);
  // Two receivers: the message layer, and a raw one that also sees the order.
  BackgroundProgram layer(BinPath("ipc_receiver"), ReceiverArgs({"--layer", "--count", total}));
  BackgroundProgram raw(BinPath("ipc_receiver"), ReceiverArgs({"--count", total}));
  ProgramResult layer_result, raw_result;
  // Read their output while they print: a full pipe would stop a receiver.
  std::thread drain_layer([&] { layer_result = layer.Wait(kPeerEnd); });
  std::thread drain_raw([&] { raw_result = raw.Wait(kPeerEnd); });
  std::vector<std::unique_ptr<BackgroundProgram>> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.push_back(std::make_unique<BackgroundProgram>(
        BinPath("ipc_sender"),
        std::vector<std::string>{"--data", json{{"sender", s}}.dump(), "--count", std::to_string(kEach), "--carrier",
                                 "cycle", "--receivers", "2", "--timeout-ms", Ms(kPeerPatience)}));
  for (auto& s : senders) {
    const ProgramResult r = s->Wait(kPeerEnd);
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  drain_layer.join();
  drain_raw.join();

  std::map<int, std::multiset<int>> handled;
  for (const json& data : Handled(layer_result.out)) handled[data["sender"].get<int>()].insert(data["seq"].get<int>());
  std::map<int, std::vector<int>> in_order;
  for (const std::string& m : Received(raw_result.out)) {
    const json data = json::parse(m.substr(0, m.size() - 1))["data"];
    in_order[data["sender"].get<int>()].push_back(data["seq"].get<int>());
  }
  std::multiset<int> all;
  std::vector<int> sequence;
  for (int i = 0; i < kEach; ++i) {
    all.insert(i);
    sequence.push_back(i);
  }
  for (int s = 0; s < kSenders; ++s) {
    EXPECT_TRUE(handled[s] == all) << "sender " << s << ": " << handled[s].size() << " handled, "
                                   << Misses(std::vector<int>(handled[s].begin(), handled[s].end()), kEach);
    EXPECT_TRUE(in_order[s] == sequence) << "sender " << s << ": " << in_order[s].size() << " received, "
                                         << Misses(in_order[s], kEach);
  }
}

// Wake-ups are posted to the read waiter without an address: a receiver that
// begins to wait after a sender's post can take the wake of one that was
// already asleep. Here the sleeper is frozen while the post is made and
// another receiver takes it; the sleeper must still get the message long
// before its own 10-minute wait ends.
TEST_F(IpcProcessTest, AReceiverWhoseWakeAnotherTookStillGetsTheMessage) {
  BackgroundProgram sleeper(BinPath("ipc_receiver"), {"--count", "1", "--wait-ms", "600000", "--max-ms", "600000"});
  ASSERT_TRUE(sleeper.WaitForOutput("\n", kPeerPatience));
  ipc::shm_channel other("UNKNOWN", 50);
  ASSERT_TRUE(ipc::connect_receiver(other));
  ipc::waiter& rd = other.rd_waiter;
  const auto give_up = std::chrono::steady_clock::now() + kPeerPatience;
  while (rd.cond().waiting_count() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  ASSERT_EQ(rd.cond().waiting_count(), 1);
  // Holding the waiter's lock, the sleeper is on (or on its way to) the
  // semaphore, holding none of the channel's locks while it is stopped.
  ASSERT_TRUE(rd.lock().lock());
  sleeper.Kill(SIGSTOP);
  ASSERT_TRUE(rd.lock().unlock());
  store_ipc::Sender sender("UNKNOWN", kPeerPatience);
  ASSERT_TRUE(sender.Send("wake"));  // its post is for the sleeper
  ipc::recv_buffer mine = ipc::recv(other);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mine.data()), mine.size()), "wake");
  EXPECT_TRUE(ipc::recv(other).empty());  // waits, and takes the sleeper's wake
  sleeper.Kill(SIGCONT);
  EXPECT_TRUE(sleeper.WaitForOutput("recv 4 77616b65\n", kPeerPatience)) << sleeper.Output();
}

TEST_F(IpcProcessTest, StoppingTheLayerDoesNotWaitForTheReceiveTimeOut) {
  // The receive task waits up to 10 minutes for a message that never comes;
  // the stop after 200 ms must end it at once, not when that wait runs out.
  // (The stop may wait 2 minutes, so a loaded machine's slow start is no failure.)
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult r = RunProgram(BinPath("ipc_receiver"),
                                     {"--layer", "--count", "1", "--max-ms", "200", "--stop-wait-ms",
                                      Ms(kPeerPatience), "--wait-ms", "600000"},
                                     {.timeout = kPeerEnd});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "stopped finished\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPeerPatience);
}

}  // namespace
