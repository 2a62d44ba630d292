// Named mutexes across real processes: open-or-create, ownership, abandonment.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/win/handles.h"
#include "platform/win/sync.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/ui_driver.h"

namespace {

using testing_support::BackgroundProgram;
using testing_support::BinPath;

class NamedMutexTest : public testing_support::MachineTest {};

TEST_F(NamedMutexTest, ExistsWhileHeldAndVanishesWithItsHolder) {
  EXPECT_EQ(win::OpenMutexW(win::MUTEX_ALL_ACCESS, win::FALSE, u"Global\\probe"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  {
    auto r = testing_support::RunProgram(BinPath("mutex_holder"), {"Global\\probe"});
    EXPECT_EQ(r.out, "created 0\n");
  }
  // The holder is gone, so is the object: a new create makes a new one.
  win::HANDLE m = win::CreateMutexW(nullptr, win::TRUE, u"Global\\probe");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  // Names are case-sensitive and namespaces apart.
  win::HANDLE other = win::CreateMutexW(nullptr, win::FALSE, u"Global\\PROBE");
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  win::HANDLE session = win::CreateMutexW(nullptr, win::FALSE, u"probe");
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  win::CloseHandle(other);
  win::CloseHandle(session);
  win::CloseHandle(m);
}

// A program started right after another ended must not find the objects the
// other held, even when it ended with threads still running.
TEST_F(NamedMutexTest, ObjectsGoWithTheirHolderBeforeItsEndIsSeen) {
  for (int round = 0; round < 30; ++round) {
    const auto r = testing_support::RunProgram(BinPath("mutex_holder"), {"Global\\busy", "--busy"});
    ASSERT_EQ(r.out, "created 0\n") << "round " << round;
    EXPECT_EQ(win::OpenMutexW(win::MUTEX_ALL_ACCESS, win::FALSE, u"Global\\busy"), nullptr) << "round " << round;
  }
}

TEST_F(NamedMutexTest, OwnershipIsRecursiveAndPerThread) {
  win::HANDLE m = win::CreateMutexW(nullptr, win::TRUE, u"Local\\rec");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(win::WaitForSingleObject(m, 0), win::WAIT_OBJECT_0);  // second level
  std::thread([&] {
    EXPECT_EQ(win::WaitForSingleObject(m, 50), win::WAIT_TIMEOUT);
    EXPECT_FALSE(win::ReleaseMutex(m));
    EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_OWNER);
  }).join();
  EXPECT_TRUE(win::ReleaseMutex(m));
  EXPECT_TRUE(win::ReleaseMutex(m));
  std::thread([&] {
    EXPECT_EQ(win::WaitForSingleObject(m, 0), win::WAIT_OBJECT_0);
    EXPECT_TRUE(win::ReleaseMutex(m));
  }).join();
  win::CloseHandle(m);
}

TEST_F(NamedMutexTest, AnOwnerThatDiesLeavesItAbandoned) {
  win::HANDLE mine = win::CreateMutexW(nullptr, win::FALSE, u"Global\\dies");
  ASSERT_NE(mine, nullptr);
  // The peer opens it, takes it and ends without releasing it.
  auto r = testing_support::RunProgram(BinPath("mutex_holder"), {"Global\\dies"});
  EXPECT_EQ(r.out, "existed 0\n");
  const auto patience = static_cast<win::DWORD>(std::chrono::milliseconds(testing_support::kPatience).count());
  EXPECT_EQ(win::WaitForSingleObject(mine, patience), win::WAIT_ABANDONED);
  EXPECT_TRUE(win::ReleaseMutex(mine));
  EXPECT_EQ(win::WaitForSingleObject(mine, 0), win::WAIT_OBJECT_0);  // a normal mutex again
  win::ReleaseMutex(mine);
  win::CloseHandle(mine);
}

}  // namespace
