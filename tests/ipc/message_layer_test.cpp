// The message layer: packets, client names, the handler table and the receive
// task of the manager, with a sender on the same machine.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ipc/ipc_manager.h"
#include "platform/win/handles.h"
#include "platform/win/sync.h"
#include "tests/ipc/peers.h"
#include "tests/support/machine_fixture.h"
#include "tools/ipc_sender/store_sender.h"

namespace {

using nlohmann::json;

// Only some ids have names. 0, -5 and 10007 fall back to "UNKNOWN", and 10007 is the id the
// manager test reports as the installer's own.
TEST(ClientTypeName, NamesKnownIdsOnly) {
  EXPECT_EQ(ipc::GetClientTypeName(10003), "Service");
  EXPECT_EQ(ipc::GetClientTypeName(10001), "DavUvare");
  EXPECT_EQ(ipc::GetClientTypeName(0), "UNKNOWN");
  EXPECT_EQ(ipc::GetClientTypeName(10007), "UNKNOWN");
  EXPECT_EQ(ipc::GetClientTypeName(-5), "UNKNOWN");
}

TEST(ParseIpcPacket, TakesObjectsWithNumericIdsThatFitInt32) {
  // Each case gives the text, whether a packet comes back, and the msg_id expected when one does.
  // msg_id stays 0 in rejected cases and is never compared.
  struct Case {
    const char* text;
    bool taken;
    std::int32_t msg_id = 0;
  };
  // Fractions are cut toward zero (50001.9 gives 50001, -2147483648.7 gives -2147483648).
  // 2147483648 and -2147483649 lie one past the int32 range, and 1e300 and 18446744073709551615
  // overflow it; all of these are refused. A text or boolean id is refused too, while an extra
  // member is ignored.
  const Case cases[] = {
      {R"({"from":10001,"to":10007,"msg_id":50001,"data":{"state":"x"}})", true, 50001},
      {R"({"from":10001.5,"to":10007,"msg_id":50001.9,"data":null})", true, 50001},  // cut toward zero; null data
      {R"({"from":-1,"to":10007,"msg_id":-2147483648,"data":[]})", true, -2147483648},
      {R"({"from":1,"to":10007,"msg_id":-2147483648.7,"data":1,"extra":true})", true, -2147483648},
      {R"({"from":10001,"to":"10007","msg_id":50001,"data":{}})", false},  // "to" as text
      {R"({"from":10001,"to":10007,"msg_id":50001})", false},               // no data
      {R"({"from":10001,"to":10007,"msg_id":2147483648,"data":{}})", false},
      {R"({"from":10001,"to":10007,"msg_id":-2147483649,"data":{}})", false},
      {R"({"from":1e300,"to":10007,"msg_id":1,"data":{}})", false},
      {R"({"from":18446744073709551615,"to":10007,"msg_id":1,"data":{}})", false},
      {R"({"from":true,"to":10007,"msg_id":1,"data":{}})", false},
      {R"([1,2,3])", false},
  };
  for (const Case& c : cases) {
    const auto packet = ipc::ParseIpcPacket(json::parse(c.text));
    // ASSERT ends the test on the first mismatch, so packet is dereferenced only in cases that
    // expect one.
    ASSERT_EQ(packet != nullptr, c.taken) << c.text;
    if (!packet) continue;
    EXPECT_EQ(packet->msg_id, c.msg_id) << c.text;
    EXPECT_EQ(packet->to, 10007);
    // Data is kept exactly as given, whether an object, null, an array or a number.
    EXPECT_EQ(packet->data, json::parse(c.text)["data"]);
    // Every accepted packet carries a 36-character id.
    EXPECT_EQ(packet->id.size(), 36u);
  }
  const auto a = ipc::ParseIpcPacket(json::parse(cases[0].text));
  const auto b = ipc::ParseIpcPacket(json::parse(cases[0].text));
  // Parsing the same text twice gives two packets with different ids.
  EXPECT_NE(a->id, b->id);  // a fresh id at every receipt
}

TEST(ParseMessageText, StopsAtTheFirstNulAndRefusesDeepNesting) {
  // The 15-byte string is 7 bytes of JSON, one NUL and 7 bytes of garbage. Parsing stops at the
  // NUL.
  EXPECT_EQ(ipc::ParseMessageText(std::string("{\"a\":1}\0garbage", 15)), json::parse(R"({"a":1})"));
  EXPECT_TRUE(ipc::ParseMessageText("{\"a\":").is_discarded());
  EXPECT_TRUE(ipc::ParseMessageText("").is_discarded());
  // nested(d) builds d opening brackets followed by d closing ones: arrays nested d deep.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Exactly kMaxJsonDepth levels is accepted; one level more is discarded, and so are 100000
  // levels.
  EXPECT_FALSE(ipc::ParseMessageText(nested(ipc::kMaxJsonDepth)).is_discarded());
  EXPECT_TRUE(ipc::ParseMessageText(nested(ipc::kMaxJsonDepth + 1)).is_discarded());
  EXPECT_TRUE(ipc::ParseMessageText(nested(100000)).is_discarded());
  // Brackets inside strings do not count.
  EXPECT_FALSE(ipc::ParseMessageText("[\"" + std::string(1000, '[') + "\\\"\"]").is_discarded());
}

// Collects handler calls and the threads they ran on.
struct Calls {
  // This mutex guards packets and threads. The handler writes them on dispatch threads while the
  // test reads them.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::shared_ptr<ipc::IpcPacket>> packets;
  std::vector<std::thread::id> threads;

  // The returned callback records the packet and the id of the thread it ran on under the mutex,
  // wakes WaitFor, and reports true.
  ipc::IpcHandler Handler() {
    return [this](std::shared_ptr<ipc::IpcPacket> p) {
      std::lock_guard lock(mutex);
      packets.push_back(std::move(p));
      threads.push_back(std::this_thread::get_id());
      cv.notify_all();
      return true;
    };
  }
  // Returns true once at least n packets have been recorded. It returns false if kPeerPatience
  // passes first.
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, ipc_test::kPeerPatience, [&] { return packets.size() >= n; });
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return packets.size();
  }
};

// The packet comes from 10001 with the given destination and msg_id; its data and id keep their
// defaults.
std::shared_ptr<ipc::IpcPacket> Packet(std::int32_t to, std::int32_t msg_id) {
  auto p = std::make_shared<ipc::IpcPacket>();
  p->from = 10001;
  p->to = to;
  p->msg_id = msg_id;
  return p;
}

TEST(IpcMsgHandler, RunsTheRegisteredHandlerOnItsOwnThread) {
  ipc::IpcMsgHandler table;
  Calls first, second;
  // Handlers are registered per msg_id, so a second registration for 50001 is refused.
  EXPECT_TRUE(table.RegisterHandler({50001, first.Handler()}));
  EXPECT_FALSE(table.RegisterHandler({50001, second.Handler()}));  // the first stays
  // The third argument is the receiving client's own id. A packet addressed to 10001 is not for
  // 10007, and msg_id 42 has no handler, so neither reaches first.
  table.Dispatch(Packet(10001, 50001), 10007);  // for another client
  table.Dispatch(Packet(10007, 42), 10007);     // no handler
  table.Dispatch(Packet(10007, 50001), 10007);
  table.Dispatch(Packet(10007, 50001), 10007);
  ASSERT_TRUE(first.WaitFor(2));
  EXPECT_EQ(second.Count(), 0u);
  std::lock_guard lock(first.mutex);
  EXPECT_EQ(first.packets.size(), 2u);
  // Every recorded call ran on a thread other than the test's, so Dispatch hands the packet off
  // instead of calling the handler inline.
  for (auto id : first.threads) EXPECT_NE(id, std::this_thread::get_id());
}

class IpcManagerTest : public testing_support::MachineTest {};

TEST_F(IpcManagerTest, DispatchesTheInstallersMessagesAndStopsAtOnce) {
  ipc::IpcManager manager;
  manager.recv_wait_ms = 180000;  // a stop that waited for the time-out would show
  Calls calls;
  ASSERT_TRUE(manager.handler_table()->RegisterHandler({50001, calls.Handler()}));
  // Starting with the installer's client id sets own_id to 10007, which the sends below are
  // addressed to.
  manager.Start(ipc::kInstallerClientId);
  EXPECT_EQ(manager.own_id(), 10007);
  {
    store_ipc::Sender sender("UNKNOWN", ipc_test::kPeerPatience);
    // Nothing is sent until the sender reports a receiver on the "UNKNOWN" channel.
    ASSERT_TRUE(sender.WaitForReceiver());
    const json data = {{"state", "app_downloading"}, {"progress", "0.5"}, {"is_installing_engine", false}};
    // Of the five sends, only the two with destination 10007 and msg_id 50001 that parse can reach
    // the handler. The others go to 10001, are not JSON, or carry msg_id 7.
    ASSERT_TRUE(sender.Send(store_ipc::MessageText(10001, 10001, 50001, data)));  // to another client
    ASSERT_TRUE(sender.Send("not json"));
    ASSERT_TRUE(sender.Send(store_ipc::MessageText(10001, 10007, 7, data)));  // no handler
    ASSERT_TRUE(sender.Send(store_ipc::MessageText(10001, 10007, 50001, data)));
    // This message goes by the chunk carrier; the earlier ones use the sender's default.
    ASSERT_TRUE(sender.Send(store_ipc::MessageText(10001, 10007, 50001, json::array({1})), store_ipc::Carrier::kChunk));
    ASSERT_TRUE(calls.WaitFor(2));
    std::lock_guard lock(calls.mutex);
    // Handlers run on their own threads, so the arrival order is not fixed and the data is
    // compared as a set.
    std::set<json> got;
    for (auto& p : calls.packets) got.insert(p->data);
    EXPECT_EQ(got, (std::set<json>{data, json::array({1})}));
  }
  const auto start = std::chrono::steady_clock::now();
  manager.Stop(std::chrono::minutes(1));
  EXPECT_TRUE(manager.Finished());
  // Stop must return well before its one-minute bound. recv_wait_ms is 180000, so waiting out the
  // receive would exceed this.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
  std::lock_guard lock(calls.mutex);
  std::vector<json> handled;
  for (auto& p : calls.packets) handled.push_back(p->data);
  // Still exactly two after the stop, so none of the skipped messages was handled late.
  EXPECT_EQ(handled.size(), 2u) << testing::PrintToString(handled);
}

TEST_F(IpcManagerTest, StopsAtOnceAlsoWithoutAChannel) {
  ipc::IpcManager never_started;
  // Stop on a manager that was never started still leaves it Finished.
  never_started.Stop();
  EXPECT_TRUE(never_started.Finished());

  // The queue's name is taken by another kind of object: nothing to connect to.
  win::HANDLE squatter = win::CreateMutexW(nullptr, win::FALSE, u"Global\\__IPC_SHM____QU_CONN__64__8__UNKNOWN");
  // The queue's name is held by a mutex, so this manager never gets a channel. Stop within 60000
  // ms must still end its task.
  ipc::IpcManager manager;
  manager.recv_wait_ms = 60000;
  manager.Start(ipc::kInstallerClientId);
  manager.Stop(std::chrono::milliseconds(60000));
  EXPECT_TRUE(manager.Finished());
  win::CloseHandle(squatter);

  // Stopped right after starting, before the task got going.
  ipc::IpcManager quick;
  // Stop is called right after Start. Finished must hold even though the receive task may not have
  // begun.
  quick.recv_wait_ms = 60000;
  quick.Start(ipc::kInstallerClientId);
  quick.Stop(std::chrono::milliseconds(60000));
  EXPECT_TRUE(quick.Finished());
}

}  // namespace
