// File mappings, semaphores, the release-and-wait step, access of new objects
// and holding a program at a recorded call, across threads and processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/internal/named_objects.h"
#include "platform/trace.h"
#include "platform/win/handles.h"
#include "platform/win/memory.h"
#include "platform/win/security.h"
#include "platform/win/sync.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/ui_driver.h"

namespace {

using testing_support::BinPath;
using testing_support::RunProgram;

class KernelObjectsTest : public testing_support::MachineTest {};

// For waits that end as soon as what they wait for comes (from a thread, or
// from a program that must start first).
const auto kWait = static_cast<win::DWORD>(std::chrono::milliseconds(testing_support::kPatience).count());

// Creates a named section backed by no file (INVALID_HANDLE_VALUE), committed read-write. The size
// goes in the low 32 bits and the high part is 0.
win::HANDLE Section(const char16_t* name, win::DWORD size, win::SECURITY_ATTRIBUTES* sa = nullptr) {
  return win::CreateFileMappingW(win::INVALID_HANDLE_VALUE, sa, win::PAGE_READWRITE | win::SEC_COMMIT, 0, size, name);
}

// Returns the permission bits of the host file behind the named object, or 0 when no such file
// exists.
unsigned FileMode(const char16_t* name) {
  struct stat st {};
  if (::stat(platform::NamedObjectFile(name).c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST_F(KernelObjectsTest, SectionIsZeroFilledSharedAndKeepsItsSize) {
  win::HANDLE m = Section(u"Global\\sec", 100);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  // A length of 0 maps the whole section.
  auto* p = static_cast<unsigned char*>(win::MapViewOfFile(m, win::FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(p, nullptr);
  // All 4096 bytes are readable and zero although only 100 were asked for: the section is rounded
  // up to a whole page.
  EXPECT_EQ(std::count(p, p + 4096, 0), 4096);
  win::MEMORY_BASIC_INFORMATION info{};
  ASSERT_EQ(win::VirtualQuery(p + 10, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.RegionSize, 4096u);  // whole pages
  EXPECT_EQ(info.AllocationBase, p);
  // The peer process reads these bytes back, which shows it opened this same section.
  std::memcpy(p, "mine", 4);

  // Another process asks for a bigger one: it opens ours, as it is, and writes into it.
  auto r = RunProgram(BinPath("object_peer"), {"section", "Global\\sec", "9000", "peer"});
  // The peer found the section already existing, kept at 4096 bytes rather than 9000 and holding
  // mine. It then writes peer over those bytes.
  EXPECT_EQ(r.out, "existed 4096 [mine]\n");
  EXPECT_EQ(std::memcmp(p, "peer", 4), 0);
  // A view past the section's end fails.
  EXPECT_EQ(win::MapViewOfFile(m, win::FILE_MAP_ALL_ACCESS, 0, 0, 8192), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);

  // A view keeps the section alive after its handle is closed; the last one ends it.
  win::CloseHandle(m);
  // The name is still found after the only handle is closed, because the view holds the section.
  EXPECT_NE(win::OpenFileMappingW(win::FILE_MAP_ALL_ACCESS, win::FALSE, u"Global\\sec"), nullptr);
  win::UnmapViewOfFile(p);
  // A second unmap of the same address fails because the first one removed the view.
  EXPECT_FALSE(win::UnmapViewOfFile(p));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_ADDRESS);
}

TEST_F(KernelObjectsTest, SectionVanishesWithItsLastHolder) {
  auto r = RunProgram(BinPath("object_peer"), {"section", "Global\\gone", "64", "x"});
  // The peer created a new section and found it empty. Once the peer exits nothing holds the
  // section, so the name is gone.
  EXPECT_EQ(r.out, "created 4096 []\n");
  EXPECT_EQ(win::OpenFileMappingW(win::FILE_MAP_ALL_ACCESS, win::FALSE, u"Global\\gone"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  // A new one of that name starts zeroed.
  win::HANDLE m = Section(u"Global\\gone", 64);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  auto* p = static_cast<char*>(win::MapViewOfFile(m, win::FILE_MAP_ALL_ACCESS, 0, 0, 0));
  // The byte is not the peer's x: the new section starts zeroed.
  EXPECT_EQ(p[0], 0);
  win::UnmapViewOfFile(p);
  win::CloseHandle(m);
}

TEST_F(KernelObjectsTest, BadSectionRequestsFail) {
  // A size of 0 is refused when no section of that name exists yet.
  EXPECT_EQ(Section(u"Global\\zero", 0), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  win::HANDLE mutex = win::CreateMutexW(nullptr, win::FALSE, u"Global\\taken");
  EXPECT_EQ(Section(u"Global\\taken", 16), nullptr);  // the name belongs to a mutex
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  win::HANDLE m = Section(u"Global\\ok", 16);
  EXPECT_EQ(win::MapViewOfFile(m, win::FILE_MAP_ALL_ACCESS, 0, 4096, 0), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_MAPPED_ALIGNMENT);
  win::CloseHandle(m);
  win::CloseHandle(mutex);
}

TEST_F(KernelObjectsTest, SemaphoreCountsUpToItsMaximum) {
  // The count starts at 1 with a maximum of 2. One release takes it to 2 and reports the previous
  // 1; the next release would exceed the maximum.
  win::HANDLE s = win::CreateSemaphoreW(nullptr, 1, 2, u"count");
  ASSERT_NE(s, nullptr);
  win::LONG previous = -1;
  EXPECT_TRUE(win::ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(win::ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_TOO_MANY_POSTS);
  // Two waits take the count back to 0, and the third times out after 20 ms.
  EXPECT_EQ(win::WaitForSingleObject(s, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::WaitForSingleObject(s, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::WaitForSingleObject(s, 20), win::WAIT_TIMEOUT);
  // Opening keeps count and maximum.
  win::HANDLE again = win::CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, u"count");
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(win::ReleaseSemaphore(again, 2, nullptr));
  EXPECT_FALSE(win::ReleaseSemaphore(s, 1, nullptr));
  // A release count of 0 is refused as a parameter error.
  EXPECT_FALSE(win::ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(win::CreateSemaphoreW(nullptr, 3, 2, u"bad"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  // An unnamed semaphore can take its whole maximum in one release; one more would overflow it.
  win::HANDLE big = win::CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  EXPECT_TRUE(win::ReleaseSemaphore(big, 0x7FFFFFFF, nullptr));
  EXPECT_FALSE(win::ReleaseSemaphore(big, 1, nullptr));
  for (win::HANDLE h : {s, again, big}) win::CloseHandle(h);
}

TEST_F(KernelObjectsTest, SemaphoreWakesWaitersOfOtherThreadsAndProcesses) {
  // The count starts at 0. The local release of 2 wakes two waiters and the peer's post wakes the
  // third, so all three see WAIT_OBJECT_0 and the count ends at 0.
  win::HANDLE s = win::CreateSemaphoreW(nullptr, 0, 100, u"Global\\wake");
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (win::WaitForSingleObject(s, kWait) == win::WAIT_OBJECT_0) ++woken;
    });
  EXPECT_TRUE(win::ReleaseSemaphore(s, 2, nullptr));
  EXPECT_EQ(RunProgram(BinPath("object_peer"), {"post", "Global\\wake"}).exit_code, 0);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(win::WaitForSingleObject(s, 0), win::WAIT_TIMEOUT);
  win::CloseHandle(s);
}

TEST_F(KernelObjectsTest, SignalObjectAndWaitReleasesTheMutexThenWaits) {
  // The main thread creates m already owning it, so the other thread blocks until
  // SignalObjectAndWait releases m. That thread then posts s, which ends the main thread's wait.
  win::HANDLE m = win::CreateMutexW(nullptr, win::TRUE, u"m");
  win::HANDLE s = win::CreateSemaphoreW(nullptr, 0, 10, u"s");
  std::thread other([&] {
    // Free only once the main thread let go of it inside the call.
    EXPECT_EQ(win::WaitForSingleObject(m, kWait), win::WAIT_OBJECT_0);
    win::ReleaseSemaphore(s, 1, nullptr);
    win::ReleaseMutex(m);
  });
  EXPECT_EQ(win::SignalObjectAndWait(m, s, kWait, win::FALSE), win::WAIT_OBJECT_0);
  other.join();
  EXPECT_EQ(win::SignalObjectAndWait(s, s, 0, win::FALSE), win::WAIT_OBJECT_0);  // posts, then takes it back
  // m was released inside the first call, so the main thread no longer owns it.
  EXPECT_EQ(win::SignalObjectAndWait(m, s, 0, win::FALSE), win::WAIT_FAILED);   // not the owner
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_OWNER);
  EXPECT_EQ(win::SignalObjectAndWait(m, nullptr, 0, win::FALSE), win::WAIT_FAILED);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  win::CloseHandle(m);
  win::CloseHandle(s);
}

// The backing files get these modes: a NULL DACL or an entry for Everyone gives 0666, while no
// security attributes or a DACL naming only the user gives 0600.
TEST_F(KernelObjectsTest, NewObjectsAreTheUsersUnlessTheDaclOpensThem) {
  win::SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(win::InitializeSecurityDescriptor(&sd, win::SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(win::SetSecurityDescriptorDacl(&sd, win::TRUE, nullptr, win::FALSE));  // NULL DACL
  win::SECURITY_ATTRIBUTES open{sizeof open, &sd, win::FALSE};

  // The user's own SID in an allowing entry keeps it the user's.
  win::DWORD need = 0;
  // The first call, with no buffer, only fills need with the size TOKEN_USER takes for this token.
  win::GetTokenInformation(win::GetCurrentProcessToken(), win::TokenUser, nullptr, 0, &need);
  std::vector<unsigned char> user(need);
  ASSERT_TRUE(win::GetTokenInformation(win::GetCurrentProcessToken(), win::TokenUser, user.data(), need, &need));
  win::PSID sid = reinterpret_cast<win::TOKEN_USER*>(user.data())->User.Sid;
  // These 64 bytes hold one allowed entry for the user's SID, but not a second.
  std::vector<unsigned char> acl_bytes(64);
  auto* acl = reinterpret_cast<win::ACL*>(acl_bytes.data());
  ASSERT_TRUE(win::InitializeAcl(acl, 64, win::ACL_REVISION));
  ASSERT_TRUE(win::AddAccessAllowedAce(acl, win::ACL_REVISION, win::GENERIC_ALL, sid));
  EXPECT_FALSE(win::AddAccessAllowedAce(acl, win::ACL_REVISION, win::GENERIC_ALL, sid));  // no room left
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALLOTTED_SPACE_EXCEEDED);
  win::SECURITY_DESCRIPTOR mine_sd;
  win::InitializeSecurityDescriptor(&mine_sd, win::SECURITY_DESCRIPTOR_REVISION);
  win::SetSecurityDescriptorDacl(&mine_sd, win::TRUE, acl, win::FALSE);
  win::SECURITY_ATTRIBUTES mine{sizeof mine, &mine_sd, win::FALSE};
  // Everyone (S-1-1-0) in an entry opens it.
  const unsigned char everyone[12] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  std::vector<unsigned char> world_bytes(64);
  auto* world_acl = reinterpret_cast<win::ACL*>(world_bytes.data());
  win::InitializeAcl(world_acl, 64, win::ACL_REVISION);
  ASSERT_TRUE(win::AddAccessAllowedAce(world_acl, win::ACL_REVISION, win::GENERIC_ALL, const_cast<unsigned char*>(everyone)));
  win::SECURITY_DESCRIPTOR world_sd;
  win::InitializeSecurityDescriptor(&world_sd, win::SECURITY_DESCRIPTOR_REVISION);
  win::SetSecurityDescriptorDacl(&world_sd, win::TRUE, world_acl, win::FALSE);
  win::SECURITY_ATTRIBUTES world{sizeof world, &world_sd, win::FALSE};

  std::vector<win::HANDLE> held = {
      win::CreateMutexW(&open, win::FALSE, u"Global\\m-open"),   win::CreateMutexW(nullptr, win::FALSE, u"Global\\m-default"),
      win::CreateSemaphoreW(&mine, 0, 1, u"Global\\s-mine"),    win::CreateSemaphoreW(&world, 0, 1, u"Global\\s-world"),
      Section(u"Global\\f-open", 8, &open),                      Section(u"Global\\f-mine", 8, &mine),
  };
  EXPECT_EQ(FileMode(u"Global\\m-open"), 0666u);
  EXPECT_EQ(FileMode(u"Global\\m-default"), 0600u);
  EXPECT_EQ(FileMode(u"Global\\s-mine"), 0600u);
  EXPECT_EQ(FileMode(u"Global\\s-world"), 0666u);
  EXPECT_EQ(FileMode(u"Global\\f-open"), 0666u);
  EXPECT_EQ(FileMode(u"Global\\f-mine"), 0600u);
  // Opening an existing object never changes who may open it.
  win::HANDLE reopened = Section(u"Global\\f-mine", 8, &open);
  EXPECT_EQ(FileMode(u"Global\\f-mine"), 0600u);
  held.push_back(reopened);
  for (win::HANDLE h : held) win::CloseHandle(h);
}

TEST_F(KernelObjectsTest, AProgramCanBeHeldAtARecordedCall) {
  win::HANDLE entered = win::CreateSemaphoreW(nullptr, 0, 10, u"Global\\entered");
  win::HANDLE release = win::CreateSemaphoreW(nullptr, 0, 10, u"Global\\release");
  // A recorded call whose text contains hold here posts the entered semaphore, then blocks until
  // the release semaphore is posted. hold here please matches; not this one does not.
  EditMachine([](nlohmann::json& d) {
    d["system"]["hold_at_call"] = {{"call", "hold here"}, {"entered", "Global\\entered"}, {"release", "Global\\release"}};
  });
  std::atomic<bool> passed{false};
  std::thread held([&] {
    platform::RecordCall("hold here please");
    passed = true;
  });
  ASSERT_EQ(win::WaitForSingleObject(entered, kWait), win::WAIT_OBJECT_0);
  // The thread is still blocked inside RecordCall, so passed has not been set.
  EXPECT_FALSE(passed.load());
  win::ReleaseSemaphore(release, 1, nullptr);
  held.join();
  EXPECT_TRUE(passed.load());
  platform::RecordCall("not this one");  // other lines pass at once
  win::CloseHandle(entered);
  win::CloseHandle(release);
}

}  // namespace
