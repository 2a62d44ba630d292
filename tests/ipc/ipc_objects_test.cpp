// The named objects of the channel: shared memory, conditions and the spin lock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "ipc/shm.h"
#include "ipc/spin_lock.h"
#include "ipc/sync_objects.h"
#include "platform/internal/named_objects.h"
#include "platform/win/handles.h"
#include "platform/win/memory.h"
#include "platform/win/sync.h"
#include "tests/ipc/captured_output.h"
#include "tests/ipc/peers.h"
#include "tests/support/machine_fixture.h"

namespace {

class IpcObjectsTest : public testing_support::MachineTest {};

// Two handles opened under one name map the same bytes. The first request decides the section's
// size, so later requests are checked against that size.
TEST_F(IpcObjectsTest, SharedMemoryIsSharedByNameAndKeepsItsFirstSize) {
  ipc::shm::handle a, b;
  ASSERT_TRUE(ipc::shm::get_mem(a, "word", 4));
  EXPECT_EQ(a.size(), 4096u);  // the mapped region
  // The second open asks for only 2 bytes under the same name. It attaches to the existing
  // 4096-byte section instead of making a smaller one, so bytes written through a can be read
  // through b.
  ASSERT_TRUE(ipc::shm::get_mem(b, "word", 2));
  // The 4 bytes copied include the NUL after "abc", so EXPECT_STREQ through b reads a terminated
  // string.
  std::memcpy(a.get(), "abc", 4);
  EXPECT_STREQ(static_cast<const char*>(b.get()), "abc");
  // Under the global prefix, for the user only.
  struct stat st {};
  // NamedObjectFile turns the prefixed wide name into the host file that backs the section; stat
  // returns 0 only if that file exists.
  ASSERT_EQ(::stat(platform::NamedObjectFile(u"Global\\__IPC_SHM__word").c_str(), &st), 0);
  // Only the permission bits are compared: 0600 is read and write for the owner and nothing for
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Asking for more than the existing section holds fails instead of reading past it.
  ipc::shm::handle big;
  {
    // CapturedOutput collects standard error for this block, so the exact failure line can be
    // compared.
    ipc_test::CapturedOutput captured;
    // 10000 is more than the 4096 bytes the existing section maps. The line reports both numbers,
    // and get_mem returns false.
    EXPECT_FALSE(ipc::shm::get_mem(big, "word", 10000));
    EXPECT_EQ(captured.err(), "fail get_mem: word maps 4096 of 10000 bytes\n");
  }
  // The refused request leaves the handle unset.
  EXPECT_FALSE(big.valid());
}

// Each failing call appends its own line to standard error, and the expected text lists them in
// call order. Reordering the calls changes the expected text.
TEST_F(IpcObjectsTest, FailuresPrintTheirLines) {
  ipc_test::CapturedOutput captured;
  EXPECT_EQ(ipc::shm::acquire("", 4), nullptr);
  EXPECT_EQ(ipc::shm::release(nullptr), -1);
  ipc::shm::handle h;
  // This one call produces two lines: the expected text shows the "acquire" line for the empty
  // name, then get_mem's own line for the null id.
  EXPECT_FALSE(ipc::shm::get_mem(h, "", 4));
  // A mutex created under the prefixed name that shared memory would use makes the mapping call
  // fail. The bracketed number in the expected line is the error value printed with it.
  win::HANDLE taken = win::CreateMutexW(nullptr, win::FALSE, u"Global\\__IPC_SHM__taken");
  EXPECT_EQ(ipc::shm::acquire("taken", 4), nullptr);  // the name is a mutex's
  ipc::semaphore sem;
  // The semaphore's name is already held by a mutex, so opening it fails with a CreateSemaphore
  // line.
  win::HANDLE clash = win::CreateMutexW(nullptr, win::FALSE, u"clash");
  EXPECT_FALSE(sem.open("clash"));
  EXPECT_EQ(captured.err(),
            "fail acquire: name is empty\n"
            "fail release: invalid id (null)\n"
            "fail acquire: name is empty\n"
            "fail get_mem: invalid id (null)\n"
            "fail CreateFileMapping/OpenFileMapping[6]: taken\n"
            "fail CreateSemaphore[6]: clash\n");
  // Both mutexes are closed only after the comparison, so their names stay taken while the failing
  // calls run.
  win::CloseHandle(taken);
  win::CloseHandle(clash);
}

TEST_F(IpcObjectsTest, ConditionCountsItsWaiters) {
  ipc::condition cond;
  ipc::mutex external;
  ASSERT_TRUE(cond.open("c"));
  ASSERT_TRUE(external.open("c-lock"));
  // With waiting_count at 0, broadcast posts nothing and returns false.
  EXPECT_FALSE(cond.broadcast());  // nobody waits: nothing posted
  EXPECT_EQ(cond.waiting_count(), 0);

  ASSERT_TRUE(external.lock());
  // No one broadcasts, so the 20 ms wait ends by time-out and returns false.
  EXPECT_FALSE(cond.wait(external, 20));  // times out, still holding the mutex
  EXPECT_EQ(cond.waiting_count(), 0);     // its own count taken back
  EXPECT_TRUE(external.unlock());

  std::atomic<bool> woken{false};
  std::thread waiter_thread([&] {
    ipc::condition c;
    ipc::mutex m;
    c.open("c");
    m.open("c-lock");
    m.lock();
    // The wait is bounded by kPeerPatience converted to milliseconds, so a lost wake ends the
    // thread instead of hanging join.
    woken = c.wait(m, static_cast<std::uint32_t>(ipc_test::kPeerPatience.count()));
    m.unlock();
  });
  // Broadcast once the waiter is counted: the wait has begun.
  while (cond.waiting_count() == 0) std::this_thread::yield();
  // Locking succeeds while the thread is blocked because wait gives up the shared mutex while it
  // is blocked.
  EXPECT_TRUE(external.lock());
  EXPECT_TRUE(external.unlock());
  // Now one waiter is counted, so broadcast posts and returns true.
  EXPECT_TRUE(cond.broadcast());
  waiter_thread.join();
  EXPECT_TRUE(woken.load());
  // After the waiter wakes, its count is taken back and the total returns to 0.
  EXPECT_EQ(cond.waiting_count(), 0);
}

TEST_F(IpcObjectsTest, WaiterNeedsAllItsObjects) {
  ipc::waiter w;
  // Opening the waiter by this name creates four named objects: a condition's semaphore, lock and
  // shared-memory block, plus the waiter's own lock. Each must exist as a file.
  ASSERT_TRUE(w.open("__RD_CONN__UNKNOWN"));
  EXPECT_TRUE(w.valid());
  // A waiter that was just opened does not report quit.
  EXPECT_FALSE(w.quit());
  // The names of the installer's read waiter.
  for (const char16_t* name : {u"_cond_sem__waiter_cond___RD_CONN__UNKNOWN", u"_cond_lock__waiter_cond___RD_CONN__UNKNOWN",
                               u"Global\\__IPC_SHM___cond_shm__waiter_cond___RD_CONN__UNKNOWN",
                               u"_waiter_lock___RD_CONN__UNKNOWN"})
    EXPECT_TRUE(std::filesystem::exists(platform::NamedObjectFile(name))) << platform::NamedObjectFile(name);
  EXPECT_FALSE(ipc::waiter_broadcast(w));  // nobody waits
  w.close();
  // After close the waiter no longer reports valid.
  EXPECT_FALSE(w.valid());
}

// Four threads each take the spin lock 2000 times around a plain, unsynchronized increment.
TEST_F(IpcObjectsTest, SpinLockExcludes) {
  std::uint32_t word = 0;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // The guard takes the lock when it is constructed and releases it at the end of each
        // iteration. word holds the lock's state.
        ipc::spin_guard guard(word);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  // 4 × 2000 = 8000. Any increment lost to overlapping threads would leave the count below that.
  EXPECT_EQ(counter, 8000);
  // Once every guard is released, the lock word is back to 0.
  EXPECT_EQ(word, 0u);
}

}  // namespace
