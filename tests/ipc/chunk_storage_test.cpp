// Chunk storages: the size rule, the storages' names and bounds, and the
// release of a chunk by its receivers.
#include <gtest/gtest.h>

#include <cstring>

#include "ipc/chunk_storage.h"
#include "ipc/layout.h"
#include "platform/internal/named_objects.h"
#include "platform/win/handles.h"
#include "platform/win/memory.h"
#include "tests/ipc/captured_output.h"
#include "tests/support/machine_fixture.h"

namespace {

class ChunkStorageTest : public testing_support::MachineTest {
 protected:
  static ipc::chunk_storage_header* Header(std::size_t chunk_size) {
    return static_cast<ipc::chunk_storage_header*>(ipc::chunk_storages(chunk_size));
  }
  static std::uint32_t& Flags(std::size_t chunk_size, std::uint32_t id) {
    auto* base = reinterpret_cast<std::uint8_t*>(Header(chunk_size));
    return *reinterpret_cast<std::uint32_t*>(base + 40 + id * chunk_size);
  }
};

TEST(ChunkSize, IsTheSmallestMultipleOf1024AboveSizePlus8) {
  const std::pair<std::size_t, std::size_t> cases[] = {{1, 1024},    {1016, 1024},  {1017, 2048},
                                                       {2040, 2048}, {2041, 3072}, {100000, 100352}};
  for (auto [size, chunk] : cases) EXPECT_EQ(ipc::chunk_size_of(size), chunk) << size;
}

TEST_F(ChunkStorageTest, ChunksLieInTheStorageOfTheirSize) {
  auto* data = static_cast<std::uint8_t*>(ipc::find_storage(3, 1017));
  ASSERT_NE(data, nullptr);
  auto* storage = reinterpret_cast<std::uint8_t*>(Header(2048));
  EXPECT_EQ(data, storage + 48 + 3 * 2048);
  EXPECT_TRUE(std::filesystem::exists(platform::NamedObjectFile(u"Global\\__IPC_SHM____CHUNK_INFO__2048")));
  EXPECT_EQ(ipc::find_storage(31, 1016), reinterpret_cast<std::uint8_t*>(Header(1024)) + 48 + 31 * 1024);
  // The same mapping every time.
  EXPECT_EQ(ipc::chunk_storages(2048), storage);
}

TEST_F(ChunkStorageTest, IdsOutsideTheStorageAreRefused) {
  ipc_test::CapturedOutput captured;
  EXPECT_EQ(ipc::find_storage(-1, 100), nullptr);
  EXPECT_EQ(ipc::find_storage(32, 100), nullptr);
  ipc::recycle_storage(new ipc::chunk_release{32, 1, 1}, 100);
  EXPECT_EQ(captured.err(),
            "[find_storage] id is invalid: id = -1, size = 100\n"
            "[find_storage] id is invalid: id = 32, size = 100\n"
            "[recycle_storage] id is invalid: id = 32, size = 100\n");
}

TEST_F(ChunkStorageTest, AStorageMadeTooSmallIsNotRead) {
  // Someone else made the storage's section with only 100 bytes.
  win::HANDLE small = win::CreateFileMappingW(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0, 100,
                                              u"Global\\__IPC_SHM____CHUNK_INFO__3072");
  ASSERT_NE(small, nullptr);
  ipc_test::CapturedOutput captured;
  EXPECT_EQ(ipc::find_storage(0, 2100), nullptr);
  EXPECT_EQ(captured.err(),
            "fail get_mem: __CHUNK_INFO__3072 maps 4096 of 98344 bytes\n"
            "[chunk_storages] chunk_shm.id_info_.acquire failed: chunk_size = 3072\n");
  win::CloseHandle(small);
}

TEST_F(ChunkStorageTest, TheLastReceiverReturnsTheChunk) {
  ipc::chunk_storage_header* h = Header(1024);
  ASSERT_NE(h, nullptr);
  h->head = 9;
  // Bits 0b0110 wait; this receiver is 0b0010 and at receipt only 0b0011 was
  // connected, so the bit 0b0100 goes too and the chunk returns.
  Flags(1024, 5) = 0b0110;
  ipc::recycle_storage(new ipc::chunk_release{5, 0b0011, 0b0010}, 100);
  EXPECT_EQ(Flags(1024, 5), 0u);
  EXPECT_EQ(h->next[5], 9);
  EXPECT_EQ(h->head, 5);

  // Another receiver still holds chunk 7: it stays taken.
  Flags(1024, 7) = 0b0011;
  ipc::recycle_storage(new ipc::chunk_release{7, 0b0011, 0b0001}, 100);
  EXPECT_EQ(Flags(1024, 7), 0b0010u);
  EXPECT_EQ(h->head, 5);
  ipc::recycle_storage(new ipc::chunk_release{7, 0b0011, 0b0010}, 100);
  EXPECT_EQ(h->head, 7);
  EXPECT_EQ(h->next[7], 5);

  // A chunk that nobody holds is not returned a second time.
  ipc::recycle_storage(new ipc::chunk_release{7, 0b0011, 0b0010}, 100);
  EXPECT_EQ(h->head, 7);
  EXPECT_EQ(h->next[7], 5);
}

}  // namespace
