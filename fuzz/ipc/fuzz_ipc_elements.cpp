// Raw elements in a channel's ring, as any process of the machine could write
// them, through the receiver: each 80 bytes of input are one element's head
// (connection id, message id, remain, in_storage, payload), committed for the
// receiver and read back at once; every whole message goes on to the packet
// parser. Chunk elements are kept to messages below 16 KiB so that a run maps
// a bounded number of chunk storages.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "ipc/ipc_packet.h"
#include "ipc/shm_channel.h"
#include "platform/machine.h"

namespace {

std::filesystem::path& MachineRoot() {
  static auto* root = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                                ("kelvars-fuzz-ipc-" + std::to_string(::getpid())));
  return *root;
}

ipc::shm_channel& Channel() {
  static ipc::shm_channel* channel = [] {
    platform::Machine::Use(MachineRoot());
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(MachineRoot(), ec);
    });
    return new ipc::shm_channel("fuzz", 0);  // kept for the whole run
  }();
  return *channel;
}

void Write(ipc::shm_channel& ch, ipc::element_head head) {
  if (head.in_storage == 1) head.remain %= 16384;
  ipc::queue* q = ch.elems;
  const std::uint32_t position = std::atomic_ref<std::uint32_t>(q->write_cursor).load();
  ipc::element& el = q->elems[position % ipc::kRingSlots];
  std::memcpy(&el, &head, ipc::kElementHead);
  std::atomic_ref<std::uint64_t>(el.rc).store(ch.connected_bit);
  std::atomic_ref<std::uint64_t>(el.commit).store(ipc::ready_mark(position));
  std::atomic_ref<std::uint32_t>(q->write_cursor).store(position + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ipc::shm_channel& ch = Channel();
  if (ch.elems == nullptr) std::abort();
  ipc::disconnect(ch);  // a fresh receiver for every input: no pieces of the last one
  ch.rd_waiter.set_quit(false);
  if (!ipc::connect_receiver(ch)) std::abort();
  for (std::size_t at = 0; at + ipc::kElementHead <= size; at += ipc::kElementHead) {
    ipc::element_head head;
    std::memcpy(&head, data + at, sizeof head);
    Write(ch, head);
    for (;;) {
      ipc::recv_buffer b = ipc::recv(ch);
      if (b.empty()) break;
      const std::string text(reinterpret_cast<const char*>(b.data()), b.size());
      b.reset();
      const nlohmann::json value = ipc::ParseMessageText(text);
      if (!value.is_discarded()) (void)ipc::ParseIpcPacket(value);
    }
  }
  return 0;
}
