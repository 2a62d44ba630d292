// The channel in one process: a sender and receivers on their own threads,
// each with its own mapping of the shared objects, as separate processes have.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ipc/chunk_storage.h"
#include "ipc/shm_channel.h"
#include "tests/ipc/captured_output.h"
#include "tests/ipc/peers.h"
#include "tests/support/machine_fixture.h"
#include "tools/ipc_sender/store_sender.h"

namespace {

using ipc_test::kPeerPatience;
using store_ipc::Carrier;
using store_ipc::RawElement;

std::string Text(const ipc::recv_buffer& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

std::string Bytes(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

class ChannelTest : public testing_support::MachineTest {
 protected:
  // The receiver of most cases; short waits so that "nothing came" is quick.
  void SetUp() override {
    MachineTest::SetUp();
    receiver_ = std::make_unique<ipc::shm_channel>("UNKNOWN", 50);
    ASSERT_TRUE(ipc::connect_receiver(*receiver_));
    sender_ = std::make_unique<store_ipc::Sender>("UNKNOWN", kPeerPatience);
    ASSERT_TRUE(sender_->ready());
  }
  void TearDown() override {
    sender_.reset();
    receiver_.reset();
  }
  const ipc::element& Slot(std::uint32_t position) { return receiver_->elems->elems[position % ipc::kRingSlots]; }
  // Receives until the sender thread is done and nothing more comes. Only an
  // empty receive that began after the sender finished means the end: one that
  // began before may have timed out just before the last messages came.
  std::vector<std::string> Drain(std::thread& sender_thread, std::atomic<bool>& done) {
    std::vector<std::string> got;
    for (;;) {
      const bool finished = done;
      ipc::recv_buffer b = ipc::recv(*receiver_);
      if (!b.empty()) {
        got.push_back(Text(b));
      } else if (finished) {
        break;
      }
    }
    sender_thread.join();
    return got;
  }

  std::unique_ptr<ipc::shm_channel> receiver_;
  std::unique_ptr<store_ipc::Sender> sender_;
};

TEST_F(ChannelTest, MessagesUpTo64BytesTakeOneElementLongerOnesSeveral) {
  const std::uint32_t first = receiver_->read_cursor;
  ASSERT_TRUE(sender_->Send(Bytes(64, 'a')));
  ASSERT_TRUE(sender_->Send(Bytes(65, 'b')));
  EXPECT_EQ(Slot(first).remain, 0);
  EXPECT_EQ(Slot(first + 1).remain, 1);
  EXPECT_EQ(Slot(first + 2).remain, -63);
  EXPECT_EQ(Slot(first + 1).msg_id, Slot(first + 2).msg_id);
  EXPECT_NE(Slot(first).msg_id, Slot(first + 1).msg_id);
  EXPECT_EQ(Text(ipc::recv(*receiver_)), Bytes(64, 'a'));
  EXPECT_EQ(Text(ipc::recv(*receiver_)), Bytes(65, 'b'));
  // Each slot marked read, for the position one round later.
  EXPECT_EQ(Slot(first).commit, ipc::freed_mark(first));
  EXPECT_EQ(ipc::partial_message_count(), 0u);
}

TEST_F(ChannelTest, ChunkMessagesAreReadInPlaceAndTheirChunkReturns) {
  const std::string body = Bytes(5000, 'c');
  ASSERT_TRUE(sender_->Send(body, Carrier::kChunk));
  {
    ipc::recv_buffer b = ipc::recv(*receiver_);
    ASSERT_EQ(b.size(), 5000u);
    EXPECT_EQ(Text(b), body);
    const auto* storage = static_cast<const std::uint8_t*>(ipc::chunk_storages(ipc::chunk_size_of(5000)));
    EXPECT_EQ(b.data(), storage + 48);  // chunk 0, not a copy
    EXPECT_EQ(static_cast<const ipc::chunk_storage_header*>(ipc::chunk_storages(5120))->head, 1);
  }
  // Released: chunk 0 is first in the free list again.
  EXPECT_EQ(static_cast<const ipc::chunk_storage_header*>(ipc::chunk_storages(5120))->head, 0);
}

TEST_F(ChannelTest, ChunkMessagesAboveTheElementCapArriveAndFreeTheirChunk) {
  // 1.5 MB: more than a message put together from elements may have, but a
  // chunk is read where it lies.
  const std::string body = Bytes(1500000, 'd');
  const std::size_t chunk_size = ipc::chunk_size_of(body.size());
  ASSERT_TRUE(sender_->Send(body, Carrier::kChunk)) << sender_->error();
  const auto* header = static_cast<const ipc::chunk_storage_header*>(ipc::chunk_storages(chunk_size));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->head, 1);  // chunk 0 taken
  {
    ipc::recv_buffer b = ipc::recv(*receiver_);
    ASSERT_EQ(b.size(), body.size());
    EXPECT_TRUE(Text(b) == body);
  }
  EXPECT_EQ(header->head, 0);  // given back on release
  EXPECT_TRUE(sender_->WaitForChunks());
  ASSERT_TRUE(sender_->Send("later"));
  EXPECT_EQ(Text(ipc::recv(*receiver_)), "later");
}

TEST_F(ChannelTest, BadSizesAndOwnMessagesAreDropped) {
  std::string err;
  {
    ipc_test::CapturedOutput captured;
    for (std::int32_t remain : {-64, ipc::kMaxMessageBytes - 63, 0x7FFFFFF0 /* r_size beyond int32 */}) {
      sender_->SendElement(RawElement{std::nullopt, 900, remain, 0, {}});
      if (!ipc::recv(*receiver_).empty()) err += "a buffer came\n";
    }
    err += captured.err();
  }
  EXPECT_EQ(err,
            "fail: recv, r_size = 0\n"
            "fail: recv, r_size = 1048577\n"
            "fail: recv, r_size = -2147483600\n");
  // An element that carries the receiver's own connection id is skipped.
  ASSERT_TRUE(sender_->SendElement(RawElement{receiver_->conn_id, 903, -60, 0, {'m', 'e', 0, 0}}));
  ASSERT_TRUE(sender_->Send("next"));
  EXPECT_EQ(Text(ipc::recv(*receiver_)), "next");
}

TEST_F(ChannelTest, ChunkIdsOutOfRangeAndMissingPiecesAreHandled) {
  ipc_test::CapturedOutput captured;
  for (std::int32_t id : {-1, 32}) {
    RawElement e{std::nullopt, 910, 200, 1, std::vector<std::uint8_t>(4)};
    std::memcpy(e.payload.data(), &id, 4);
    ASSERT_TRUE(sender_->SendElement(e));
  }
  ASSERT_TRUE(sender_->Send("after"));
  EXPECT_EQ(Text(ipc::recv(*receiver_)), "after");  // the two were skipped
  EXPECT_EQ(captured.err(),
            "[find_storage] id is invalid: id = -1, size = 264\n"
            "[find_storage] id is invalid: id = 32, size = 264\n");
  EXPECT_EQ(captured.out(),
            "fail: shm::handle for large message. msg_id: 910, buf_id: 4294967295, size: 264\n"
            "fail: shm::handle for large message. msg_id: 910, buf_id: 32, size: 264\n");

  // A 150-byte message whose middle piece never came: the last piece follows
  // the first, the rest stays zero.
  const std::vector<std::uint8_t> first(64, 'F'), last(22, 'L');
  ASSERT_TRUE(sender_->SendElement(RawElement{std::nullopt, 920, 150 - 64, 0, first}));
  ASSERT_TRUE(sender_->SendElement(RawElement{std::nullopt, 920, 150 - 192, 0, last}));
  const std::string got = Text(ipc::recv(*receiver_));
  EXPECT_EQ(got, std::string(64, 'F') + std::string(22, 'L') + std::string(64, '\0'));
}

TEST_F(ChannelTest, ManyPartialMessagesArePrunedByDistance) {
  std::atomic<bool> done{false};
  std::thread sender_thread([&] {
    store_ipc::Sender s("UNKNOWN", kPeerPatience);
    // 1025 pending first pieces: 808 far from 20000, 217 within 8192 of it.
    for (std::uint32_t id = 11000; id < 12025; ++id) ASSERT_TRUE(s.SendElement({std::nullopt, id, 100, 0, {}}));
    ASSERT_TRUE(s.SendElement({std::nullopt, 20000, 100, 0, {}}));
    // The last pieces of one pruned and one kept message.
    ASSERT_TRUE(s.SendElement({std::nullopt, 11000, -28, 0, {'p'}}));
    ASSERT_TRUE(s.SendElement({std::nullopt, 11808, -28, 0, {'k'}}));
    done = true;
  });
  const std::vector<std::string> got = Drain(sender_thread, done);
  ASSERT_EQ(got.size(), 2u) << testing::PrintToString(got);
  EXPECT_EQ(got[0], std::string("p") + std::string(35, '\0'));  // its start was pruned: only the tail came
  EXPECT_EQ(got[1].size(), 164u);                               // kept: whole
  EXPECT_EQ(got[1][64], 'k');
  EXPECT_EQ(ipc::partial_message_count(), 217u + 1 - 1);  // the kept ones and 20000, less the finished one
  ipc::disconnect(*receiver_);
  EXPECT_EQ(ipc::partial_message_count(), 0u);
}

TEST_F(ChannelTest, ReceiversReadOnlyWhatIsWrittenAfterTheyConnect) {
  ASSERT_TRUE(sender_->Send("before"));
  ipc::shm_channel late("UNKNOWN", 50);
  ASSERT_TRUE(ipc::connect_receiver(late));
  ASSERT_TRUE(sender_->Send("after"));
  EXPECT_EQ(Text(ipc::recv(late)), "after");
  EXPECT_EQ(Text(ipc::recv(*receiver_)), "before");
  EXPECT_EQ(Text(ipc::recv(*receiver_)), "after");
}

// A receiver that connects while a sender is between claiming a slot and
// reading who is connected gets named in that element, though it starts
// reading after it. It must give its share up, or the slot stays taken for
// good and the ring is full once it comes round again. Either the commit comes
// after the receiver looked (case 1), or between the receiver setting its bit
// and reading the write cursor (case 2: the bit is set by hand, then taken by
// connect_receiver again); by elements and by a chunk.
TEST_F(ChannelTest, AReceiverConnectingDuringAWriteGivesUpThatElement) {
  receiver_.reset();  // the late receiver alone
  for (const bool committed_before_cursor_read : {false, true})
    for (const Carrier carrier : {Carrier::kElements, Carrier::kChunk}) {
      SCOPED_TRACE(testing::Message() << "committed first: " << committed_before_cursor_read
                                      << ", chunk: " << (carrier == Carrier::kChunk));
      ipc::shm_channel late("UNKNOWN", 50);
      store_ipc::Sender quick("UNKNOWN", std::chrono::milliseconds(200));
      std::atomic_ref<std::uint32_t> mask(late.elems->conn_mask);
      const std::uint32_t claimed = std::atomic_ref<std::uint32_t>(late.elems->write_cursor).load();
      const std::uint32_t bit = 1;
      quick.PauseAfterNextClaim([&] {
        if (committed_before_cursor_read)
          mask.fetch_or(bit);  // connect_receiver's first step
        else
          ASSERT_TRUE(ipc::connect_receiver(late));
      });
      ASSERT_TRUE(quick.Send("unseen", carrier)) << quick.error();
      if (committed_before_cursor_read) {
        mask.fetch_and(~bit);
        ASSERT_TRUE(ipc::connect_receiver(late));
      }
      ASSERT_EQ(late.connected_bit, bit);
      EXPECT_EQ(late.read_cursor, claimed + 1);
      // Given up at once when committed, else at the next receive.
      EXPECT_EQ(late.claimed_before_connect,
                committed_before_cursor_read ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{claimed});
      EXPECT_TRUE(ipc::recv(late).empty());  // never delivered
      EXPECT_EQ(late.elems->elems[claimed % ipc::kRingSlots].commit, ipc::freed_mark(claimed));
      if (carrier == Carrier::kChunk) {
        EXPECT_TRUE(quick.WaitForChunks()) << quick.error();
      }
      for (int i = 0; i < 256; ++i) ASSERT_TRUE(quick.Send(std::to_string(i))) << i << ": " << quick.error();
      for (int i = 0; i < 256; ++i) ASSERT_EQ(Text(ipc::recv(late)), std::to_string(i));
    }
}

TEST_F(ChannelTest, AtMost32ReceiversConnect) {
  std::vector<std::unique_ptr<ipc::shm_channel>> more;
  for (int i = 0; i < 31; ++i) {
    more.push_back(std::make_unique<ipc::shm_channel>("UNKNOWN", 50));
    ASSERT_TRUE(ipc::connect_receiver(*more.back()));
  }
  EXPECT_EQ(receiver_->elems->conn_mask, 0xFFFFFFFFu);
  ipc::shm_channel extra("UNKNOWN", 50);
  EXPECT_FALSE(ipc::connect_receiver(extra));
  EXPECT_EQ(extra.connected_bit, 0u);
  more.pop_back();  // one leaves: its bit is free again
  EXPECT_TRUE(ipc::connect_receiver(extra));
}

TEST_F(ChannelTest, WithNothingSentRecvReturnsEmptyAfterOneWait) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ipc::recv(*receiver_).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_EQ(receiver_->rd_waiter.cond().waiting_count(), 0);
  // Not connected: empty at once; no queue: its line.
  ipc::shm_channel idle("UNKNOWN", 60000);
  EXPECT_TRUE(ipc::recv(idle).empty());
}

TEST_F(ChannelTest, ASenderWaitsForSpaceAndReportsWhatCannotBeDelivered) {
  // A receiver that reads nothing holds the ring after 256 elements.
  store_ipc::Sender quick("UNKNOWN", std::chrono::milliseconds(100));
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(quick.Send("x")) << i;
  EXPECT_FALSE(quick.Send("one too many"));
  EXPECT_NE(quick.error().find("the ring is full"), std::string::npos);
  // Once it reads one, there is room for one.
  EXPECT_EQ(Text(ipc::recv(*receiver_)), std::string("x"));
  EXPECT_TRUE(quick.Send("fits"));
  // A receiver that leaves with 256 unread frees them all, also for the next
  // receiver, which takes the same bit.
  receiver_.reset();
  ipc::shm_channel next("UNKNOWN", 50);
  ASSERT_TRUE(ipc::connect_receiver(next));
  EXPECT_EQ(next.connected_bit, 1u);
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(quick.Send(std::to_string(i))) << i;
  for (int i = 0; i < 256; ++i) EXPECT_EQ(Text(ipc::recv(next)), std::to_string(i));
  // Without any receiver nothing is written.
  ipc::disconnect(next);
  EXPECT_FALSE(quick.WaitForReceiver());
  EXPECT_FALSE(quick.Send("nobody"));
  EXPECT_EQ(quick.error(), "no receiver is connected");
}

// Several senders and receivers at once, the ring wrapping many times: every
// receiver gets every message exactly once and intact, whatever carried it.
TEST_F(ChannelTest, StressEveryMessageArrivesOnceAndWhole) {
  constexpr int kSenders = 4, kReceivers = 3, kPerSender = 400;
  std::vector<std::unique_ptr<ipc::shm_channel>> receivers;
  for (int r = 0; r < kReceivers - 1; ++r) {
    receivers.push_back(std::make_unique<ipc::shm_channel>("UNKNOWN", 50));
    ASSERT_TRUE(ipc::connect_receiver(*receivers.back()));
  }
  receivers.push_back(std::move(receiver_));
  auto message = [](int s, int i) {
    const std::size_t sizes[] = {20, 64, 65, 300, 1500, 5000};
    std::string m = std::to_string(s) + ":" + std::to_string(i) + ":";
    return m + Bytes(sizes[(s + i) % 6] - std::min<std::size_t>(m.size(), 19), static_cast<char>('A' + s));
  };
  std::atomic<int> senders_done{0};
  std::vector<std::thread> threads;
  std::mutex result_mutex;
  std::vector<std::multiset<std::string>> received(kReceivers);
  for (int r = 0; r < kReceivers; ++r)
    threads.emplace_back([&, r] {
      std::vector<std::string> mine;
      for (;;) {
        const bool finished = senders_done == kSenders;  // before the receive, as in Drain
        ipc::recv_buffer b = ipc::recv(*receivers[r]);
        if (!b.empty()) {
          mine.push_back(Text(b));
        } else if (finished) {
          break;
        }
      }
      std::lock_guard lock(result_mutex);
      received[r].insert(mine.begin(), mine.end());
    });
  std::vector<std::string> failures;  // "sender:message: error"
  for (int s = 0; s < kSenders; ++s)
    threads.emplace_back([&, s] {
      store_ipc::Sender sender("UNKNOWN", kPeerPatience);
      for (int i = 0; i < kPerSender; ++i) {
        const std::string m = message(s, i);
        if (!sender.Send(m, i % 3 == 0 ? Carrier::kChunk : Carrier::kAuto)) {
          std::lock_guard lock(result_mutex);
          failures.push_back(std::to_string(s) + ":" + std::to_string(i) + ": " + sender.error());
        }
      }
      ++senders_done;
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failures.empty()) << testing::PrintToString(failures);
  std::multiset<std::string> expected;
  for (int s = 0; s < kSenders; ++s)
    for (int i = 0; i < kPerSender; ++i) expected.insert(message(s, i));
  for (int r = 0; r < kReceivers; ++r) {
    // What went astray, by "sender:index" (the start of each message).
    std::vector<std::string> missing, extra;
    for (const std::string& m : expected)
      if (received[r].count(m) < expected.count(m)) missing.push_back(m.substr(0, m.find(':', m.find(':') + 1)));
    for (const std::string& m : received[r])
      if (received[r].count(m) > expected.count(m)) extra.push_back(m.substr(0, std::min<std::size_t>(m.size(), 12)));
    EXPECT_TRUE(received[r] == expected) << "receiver " << r << " got " << received[r].size() << " of "
                                         << expected.size() << "; missing " << testing::PrintToString(missing)
                                         << ", more than once or unknown " << testing::PrintToString(extra);
  }
}

}  // namespace
