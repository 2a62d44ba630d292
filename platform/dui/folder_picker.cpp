// SHBrowseForFolderW of the emulated machine (win/shell_folder.h).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/dui/display.h"
#include "platform/dui/folder_picker_window.h"
#include "platform/dui/window_core.h"
#include "platform/internal/utf.h"
#include "platform/machine.h"
#include "platform/trace.h"
#include "platform/win/shell_folder.h"

namespace {

// Marks a block as one made by MakeItem; SHGetPathFromIDListW refuses any block without it.
constexpr std::uint32_t kItemMagic = 0x4B46504Bu;

// An item list here: a magic word, a length and the path's characters.
struct Item {
  std::uint32_t magic;
  std::uint32_t length;
  // The single character declared here holds the terminating zero, so the allocation of
  // sizeof(Item) plus n characters fits n characters and the zero.
  char16_t path[1];
};

// Allocated with CoTaskMemAlloc, so the caller frees it with CoTaskMemFree. Returns null when the
// allocation fails.
win::PIDLIST_ABSOLUTE MakeItem(const std::u16string& path) {
  auto* item = static_cast<Item*>(win::CoTaskMemAlloc(sizeof(Item) + path.size() * sizeof(char16_t)));
  if (item == nullptr) return nullptr;
  item->magic = kItemMagic;
  item->length = static_cast<std::uint32_t>(path.size());
  std::memcpy(item->path, path.data(), path.size() * sizeof(char16_t));
  item->path[path.size()] = 0;
  return reinterpret_cast<win::PIDLIST_ABSOLUTE>(item);
}

// The description's next answer: nothing when none is left; else the answer
// (an empty optional inside for a cancel).
std::optional<std::optional<std::u16string>> DescribedAnswer() {
  // The counter is shared by all calls and threads, and each answer is used once. For a list
  // ["D:\Games", null], the first call gets D:\Games, the second gets a cancel, and the third
  // falls through to the window.
  static std::atomic<std::size_t> used{0};
  const nlohmann::json& d = platform::Machine::Current().Description();
  const auto ui = d.find("ui");
  if (ui == d.end() || !ui->is_object()) return std::nullopt;
  const auto list = ui->find("folder_picker");
  if (list == ui->end() || !list->is_array()) return std::nullopt;
  const std::size_t i = used++;
  if (i >= list->size()) return std::nullopt;
  const auto& a = (*list)[i];
  if (a.is_string()) return std::optional<std::u16string>(platform::Utf8To16(a.get<std::string>()));
  return std::optional<std::u16string>();
}

}  // namespace

namespace win {

// A size of 0 is raised to 1, so even an empty request can return a distinct block.
void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
void CoTaskMemFree(void* block) { std::free(block); }

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info) {
  if (info == nullptr) return nullptr;
  const std::u16string title = info->lpszTitle != nullptr ? info->lpszTitle : u"";
  platform::RecordCall("shell32.SHBrowseForFolderW " + std::to_string(info->ulFlags) + " " + platform::Utf16To8(title));
  std::optional<std::u16string> answer;
  if (auto described = DescribedAnswer()) {
    answer = *described;
  } else {
    auto owner = dui::detail::LocalWindow(info->hwndOwner);
    // Without a described answer, the owner must be a live local window on this thread; otherwise
    // the call returns null as a cancel would.
    if (!owner || owner->destroyed || owner->thread != std::this_thread::get_id()) return nullptr;
    owner->picker = dui::detail::FolderPickerState{title, info->ulFlags, false, std::nullopt};
    owner->Changed();
    // The picker state is published before waiting, so the owner's command channel can answer as
    // well as a person.
    dui::detail::MarkCommandsWaiting(*owner->loop);
    dui::detail::Publish(*owner);
    if (dui::detail::OnDisplay(*owner)) {
      dui::detail::RunFolderPicker(owner);  // a person answers in a window, or a command does
    } else {
      while (owner->picker && !owner->picker->answered && !owner->closed && !owner->destroyed)
        dui::detail::RunOnce(*owner->loop, dui::detail::kIdleWait);
    }
    // The answer is copied out before the state is reset; a destroyed owner is not published
    // again.
    if (owner->picker) answer = owner->picker->answer;
    owner->picker.reset();
    owner->Changed();
    if (!owner->destroyed) dui::detail::Publish(*owner);
  }
  if (!answer) return nullptr;
  if (info->pszDisplayName != nullptr) {
    // The display name is the last path component: "D:\Games\Steam" gives "Steam", and "D:\" has
    // an empty last part, so it gives "D:\". The name is cut to MAX_PATH - 1 characters plus the
    // zero.
    const std::size_t sep = answer->find_last_of(u'\\');
    std::u16string name = sep == std::u16string::npos ? *answer : answer->substr(sep + 1);
    if (name.empty()) name = *answer;
    name = name.substr(0, MAX_PATH - 1);
    std::memcpy(info->pszDisplayName, name.c_str(), (name.size() + 1) * sizeof(char16_t));
  }
  return MakeItem(*answer);
}

BOOL SHGetPathFromIDListW(PIDLIST_ABSOLUTE item, WCHAR* path) {
  if (item == nullptr || path == nullptr) return FALSE;
  const auto* it = reinterpret_cast<const Item*>(item);
  // A wrong magic or a length outside 1..MAX_PATH-1 leaves an empty string in path.
  if (it->magic != kItemMagic || it->length == 0 || it->length >= MAX_PATH) {
    path[0] = 0;
    return FALSE;
  }
  // Copies length + 1 characters, taking along the zero that MakeItem wrote.
  std::memcpy(path, it->path, (it->length + 1) * sizeof(char16_t));
  return TRUE;
}

}  // namespace win
