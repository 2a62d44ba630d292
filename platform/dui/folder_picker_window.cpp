/*
 * The folder picker that a person uses on a display for SHBrowseForFolderW. RunFolderPicker
 * creates a FolderPickerWindow over the owner, marks it modal and runs the owner's loop until the
 * owner's picker state is answered, the picker window closes or the owner goes away. The window
 * keeps the drive list, the current folder, that folder's subfolders and the page shown. Open
 * rebuilds the subfolder list and ShowPage fills the item buttons from it. Notify turns keys and
 * clicks into navigation or into Answer, which records the result in the owner's picker state once
 * and then closes the window.
 */
#include "platform/dui/folder_picker_window.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/dui/pointer_input.h"
#include "platform/dui/window.h"
#include "platform/internal/utf.h"
#include "platform/win/drives.h"
#include "platform/win/files.h"

namespace dui::detail {
namespace {

// These counts match the nine picker_item_ buttons and the eight picker_drive_ buttons in kLayout;
// a machine with more than eight qualifying drives gets no button for the rest.
constexpr int kItemsPerPage = 9;
constexpr int kDriveButtons = 8;

// The layout: a title row, the instruction, the path with the way up, the
// drives, a page of folders, a status line and the buttons.
constexpr const char* kLayout = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="440,452" caption="0,0,0,40">
  <Font id="0" name="微软雅黑" size="14" default="true"/>
  <Font id="1" name="微软雅黑" size="16" bold="true"/>
  <VerticalLayout bkcolor="#fff7f7f7" bordercolor="#ffb4b4b4" bordersize="1">
    <HorizontalLayout height="40">
      <Label name="picker_title_label" text="浏览文件夹" font="1" textcolor="#ff262626" padding="16,0,0,0" width="360"/>
      <Button name="picker_close_btn" text="×" font="1" textcolor="#ff595959" hotbkcolor="#ffe81123" width="40" height="40" padding="24,0,0,0"/>
    </HorizontalLayout>
    <Label name="picker_hint_label" height="20" padding="16,0,16,0" textcolor="#ff595959" endellipsis="true"/>
    <HorizontalLayout height="30" padding="0,6,0,0">
      <Edit name="picker_path_edit" width="330" height="30" padding="16,0,0,0" textpadding="8,0,8,0" textcolor="#ff000000" nativebkcolor="#ffffffff" focusbordercolor="#ff0080ff"/>
      <Button name="picker_up_btn" text="上一级" width="70" height="30" padding="8,0,16,0" bkcolor="#ffe6e6e6" hotbkcolor="#ffd5e8fb" textcolor="#ff262626" disabledtextcolor="#ffa9a9a9"/>
    </HorizontalLayout>
    <HorizontalLayout height="26" padding="0,8,0,0">
      <Button name="picker_drive_0" width="44" padding="16,0,0,0" bkcolor="#ffe6e6e6" hotbkcolor="#ffd5e8fb" textcolor="#ff262626"/>
      <Button name="picker_drive_1" width="44" padding="6,0,0,0" bkcolor="#ffe6e6e6" hotbkcolor="#ffd5e8fb" textcolor="#ff262626"/>
      <Button name="picker_drive_2" width="44" padding="6,0,0,0" bkcolor="#ffe6e6e6" hotbkcolor="#ffd5e8fb" textcolor="#ff262626"/>
      <Button name="picker_drive_3" width="44" padding="6,0,0,0" bkcolor="#ffe6e6e6" hotbkcolor="#ffd5e8fb" textcolor="#ff262626"/>
      <Button name="picker_drive_4" width="44" padding="6,0,0,0" bkcolor="#ffe6e6e6" hotbkcolor="#ffd5e8fb" textcolor="#ff262626"/>
      <Button name="picker_drive_5" width="44" padding="6,0,0,0" bkcolor="#ffe6e6e6" hotbkcolor="#ffd5e8fb" textcolor="#ff262626"/>
      <Button name="picker_drive_6" width="44" padding="6,0,0,0" bkcolor="#ffe6e6e6" hotbkcolor="#ffd5e8fb" textcolor="#ff262626"/>
      <Button name="picker_drive_7" width="44" padding="6,0,0,0" bkcolor="#ffe6e6e6" hotbkcolor="#ffd5e8fb" textcolor="#ff262626"/>
    </HorizontalLayout>
    <VerticalLayout height="236" padding="16,8,16,0" inset="1,1,1,1" bkcolor="#ffffffff" bordercolor="#ffb4b4b4" bordersize="1">
      <Button name="picker_item_0" height="26" align="left" textpadding="10,0,10,0" endellipsis="true" textcolor="#ff000000" hotbkcolor="#ffe5f1fb"/>
      <Button name="picker_item_1" height="26" align="left" textpadding="10,0,10,0" endellipsis="true" textcolor="#ff000000" hotbkcolor="#ffe5f1fb"/>
      <Button name="picker_item_2" height="26" align="left" textpadding="10,0,10,0" endellipsis="true" textcolor="#ff000000" hotbkcolor="#ffe5f1fb"/>
      <Button name="picker_item_3" height="26" align="left" textpadding="10,0,10,0" endellipsis="true" textcolor="#ff000000" hotbkcolor="#ffe5f1fb"/>
      <Button name="picker_item_4" height="26" align="left" textpadding="10,0,10,0" endellipsis="true" textcolor="#ff000000" hotbkcolor="#ffe5f1fb"/>
      <Button name="picker_item_5" height="26" align="left" textpadding="10,0,10,0" endellipsis="true" textcolor="#ff000000" hotbkcolor="#ffe5f1fb"/>
      <Button name="picker_item_6" height="26" align="left" textpadding="10,0,10,0" endellipsis="true" textcolor="#ff000000" hotbkcolor="#ffe5f1fb"/>
      <Button name="picker_item_7" height="26" align="left" textpadding="10,0,10,0" endellipsis="true" textcolor="#ff000000" hotbkcolor="#ffe5f1fb"/>
      <Button name="picker_item_8" height="26" align="left" textpadding="10,0,10,0" endellipsis="true" textcolor="#ff000000" hotbkcolor="#ffe5f1fb"/>
    </VerticalLayout>
    <Label name="picker_status_label" height="20" padding="16,4,16,0" textcolor="#ffff0055" endellipsis="true"/>
    <HorizontalLayout height="32" padding="0,8,0,16">
      <Button name="picker_prev_btn" text="上一页" width="64" padding="16,0,0,0" bkcolor="#ffe6e6e6" hotbkcolor="#ffd5e8fb" textcolor="#ff262626" disabledtextcolor="#ffa9a9a9"/>
      <Button name="picker_next_btn" text="下一页" width="64" padding="6,0,0,0" bkcolor="#ffe6e6e6" hotbkcolor="#ffd5e8fb" textcolor="#ff262626" disabledtextcolor="#ffa9a9a9"/>
      <Button name="picker_ok_btn" text="确定" width="80" padding="106,0,0,0" bkcolor="#ff0080ff" hotbkcolor="#ff40a0ff" textcolor="#ffffffff"/>
      <Button name="picker_cancel_btn" text="取消" width="80" padding="8,0,16,0" bkcolor="#ffe6e6e6" hotbkcolor="#ffd5e8fb" textcolor="#ff262626"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>
)";

constexpr const char16_t* kTitle = u"浏览文件夹";
constexpr const char16_t* kNotAPath = u"请输入完整的文件夹路径，例如 D:\\Games";
constexpr const char16_t* kNoSuchDrive = u"找不到该驱动器";
// Typing past the path box's limit is refused, and said so.
constexpr const char16_t* kTooLong = u"路径太长，最多 255 个字符";
// Keeps the number written in kTooLong equal to the path box's real limit.
static_assert(kEditMaxChars == 255);

// Matches only the three-character form "X:\" and does not check that the first character is a
// letter.
bool IsDriveRoot(const std::u16string& path) { return path.size() == 3 && path[1] == u':' && path[2] == u'\\'; }

std::u16string Child(const std::u16string& folder, const std::u16string& name) {
  // Adds no second separator after a drive root: Child("D:\\", "Games") gives "D:\Games", and
  // Child("D:\Games", "Steam") gives "D:\Games\Steam".
  return folder + (folder.ends_with(u'\\') ? u"" : u"\\") + name;
}

std::u16string Parent(const std::u16string& folder) {
  // A drive root is its own parent, which is also why the up button is disabled there.
  if (IsDriveRoot(folder)) return folder;
  const std::size_t sep = folder.find_last_of(u'\\');
  if (sep == std::u16string::npos) return folder;
  // When the last separator is at index 2 or earlier, it is the one after the drive, so "D:\Games"
  // (sep 2) goes up to "D:\", while "D:\Games\Steam" (sep 8) goes up to "D:\Games".
  return sep <= 2 ? folder.substr(0, 3) : folder.substr(0, sep);
}

bool DriveExists(const std::u16string& path) {
  // Expects path[0] to be an upper-case letter, as FullFolderPath makes it; bit 0 of the mask is
  // A, so "D:\x" tests bit 3.
  return (win::GetLogicalDrives() & (1u << (path[0] - u'A'))) != 0;
}

// What the user typed as a full folder path ("D:\Games", "d:/games/", "D:"),
// or nothing when it is not one.
std::optional<std::u16string> FullFolderPath(std::u16string typed) {
  while (!typed.empty() && typed.front() == u' ') typed.erase(typed.begin());
  while (!typed.empty() && typed.back() == u' ') typed.pop_back();
  // Slashes become backslashes before the checks, so "d:/games/" is then read as "d:\games\".
  std::replace(typed.begin(), typed.end(), u'/', u'\\');
  const bool drive = typed.size() >= 2 && typed[1] == u':' &&
                     ((typed[0] >= u'A' && typed[0] <= u'Z') || (typed[0] >= u'a' && typed[0] <= u'z'));
  // Only "X:" or "X:\..." passes; a drive-relative form such as "D:Games" is refused.
  if (!drive || (typed.size() > 2 && typed[2] != u'\\')) return std::nullopt;
  // A bare "D:" becomes "D:\" so that it names the drive's root.
  if (typed.size() == 2) typed += u'\\';
  win::WCHAR full[win::MAX_PATH];
  const win::DWORD n = win::GetFullPathNameW(typed.c_str(), win::MAX_PATH, full, nullptr);
  // A result of 0 is a failure, and a result of MAX_PATH or more means the full path did not fit
  // in the buffer.
  if (n == 0 || n >= win::MAX_PATH) return std::nullopt;
  std::u16string path(full, n);
  // A trailing separator is dropped except on a root, and only the drive letter is upper-cased:
  // "d:/games/" ends as "D:\games".
  if (path.size() > 3 && path.back() == u'\\') path.pop_back();
  path[0] = static_cast<char16_t>(path[0] >= u'a' ? path[0] - u'a' + u'A' : path[0]);
  return path;
}

// The folders right under `folder`, by name without regard to case.
std::vector<std::u16string> Subfolders(const std::u16string& folder) {
  std::vector<std::u16string> names;
  win::WIN32_FIND_DATAW found;
  // Lists "folder\*"; when the search cannot start, for example because the folder is missing, the
  // result is an empty list.
  const win::HANDLE find = win::FindFirstFileW(Child(folder, u"*").c_str(), &found);
  if (find == win::INVALID_HANDLE_VALUE) return names;
  do {
    const std::u16string name = found.cFileName;
    // The dot entries, plain files and hidden or system folders are all skipped.
    if (name == u"." || name == u"..") continue;
    if ((found.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
    if ((found.dwFileAttributes & (win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM)) != 0) continue;
    names.push_back(name);
  } while (win::FindNextFileW(find, &found));
  win::FindClose(find);
  std::sort(names.begin(), names.end(),
            [](const std::u16string& a, const std::u16string& b) { return platform::Fold(a) < platform::Fold(b); });
  return names;
}

// The drives a program may be installed on: fixed and removable ones.
std::vector<std::u16string> Drives() {
  std::vector<std::u16string> roots;
  const win::DWORD mask = win::GetLogicalDrives();
  // Walks the 26 mask bits from A to Z, so the drives come out in letter order.
  for (int i = 0; i < 26; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    const std::u16string root{static_cast<char16_t>(u'A' + i), u':', u'\\'};
    const win::UINT type = win::GetDriveTypeW(root.c_str());
    // Drives of any other type, network or optical drives for example, get no button.
    if (type == win::DRIVE_FIXED || type == win::DRIVE_REMOVABLE) roots.push_back(root);
  }
  return roots;
}

class FolderPickerWindow : public WindowImplBase {
 public:
  // The owner is held weakly, so this window does not keep the owner's core alive; Answer checks
  // that the owner still exists before writing to it.
  FolderPickerWindow(std::weak_ptr<WindowCore> owner, std::u16string instruction)
      : owner_(std::move(owner)), instruction_(std::move(instruction)) {}

  std::u16string GetWindowClassName() const override { return u"folder_picker"; }
  std::u16string GetSkinFile() override { return u"folder_picker.xml"; }

  // Drive buttons past the number of drives are hidden, and each shown button is labelled with the
  // first two characters, such as "D:". The first drive is opened, or "C:\" when no drive
  // qualifies.
  void InitWindow() override {
    FindControl(u"picker_hint_label")->SetText(instruction_);
    drives_ = Drives();
    for (int i = 0; i < kDriveButtons; ++i) {
      CControlUI* button = FindControl(u"picker_drive_" + platform::Utf8To16(std::to_string(i)));
      const bool used = i < static_cast<int>(drives_.size());
      button->SetVisible(used);
      if (used) button->SetText(drives_[static_cast<std::size_t>(i)].substr(0, 2));
    }
    Open(drives_.empty() ? u"C:\\" : drives_.front());
    // As the system's dialog: typing goes to the path at once.
    if (auto core = LocalWindow(GetHWND())) FocusEdit(*core, FindControl(u"picker_path_edit"));
  }

  void Notify(Notification& n) override {
    // Escape cancels, Return in the path is OK: the keys of a dialog.
    if (n.type == "escape") return Answer(std::nullopt);
    if (n.sender == nullptr) return;
    const std::u16string& name = n.sender->GetName();
    // Return accepts only when it comes from the path box.
    if (n.type == "return" && name == u"picker_path_edit") {
      Accept();
    } else if (n.type == "maxtext") {
      // Hitting the length limit shows kTooLong, and the next text change clears the status line
      // again.
      Status(kTooLong);
    } else if (n.type == "textchanged") {
      Status(u"");
    } else if (n.type != "click") {
      return;
    } else if (name == u"picker_ok_btn") {
      Accept();
    } else if (name == u"picker_cancel_btn" || name == u"picker_close_btn") {
      Answer(std::nullopt);
    } else if (name == u"picker_up_btn") {
      Open(Parent(folder_));
    } else if (name == u"picker_prev_btn") {
      ShowPage(page_ - 1);
    } else if (name == u"picker_next_btn") {
      ShowPage(page_ + 1);
    } else if (name.starts_with(u"picker_drive_")) {
      // "picker_drive_" is 13 characters long, so "picker_drive_3" gives index 3 into drives_.
      const std::size_t i = std::stoul(platform::Utf16To8(name.substr(13)));
      if (i < drives_.size()) Open(drives_[i]);
    } else if (name.starts_with(u"picker_item_")) {
      // "picker_item_" is 12 characters long, and the button's index is offset by the page: item 4
      // on page 2 is subfolder 2 * 9 + 4 = 22.
      const std::size_t i = static_cast<std::size_t>(page_) * kItemsPerPage + std::stoul(platform::Utf16To8(name.substr(12)));
      if (i < subfolders_.size()) Open(Child(folder_, subfolders_[i]));
    }
  }

 protected:
  // The markup comes from kLayout in memory.
  bool ReadLayout(std::string& markup, std::string&) override {
    markup = kLayout;
    return true;
  }

 private:
  void Status(const std::u16string& text) { FindControl(u"picker_status_label")->SetText(text); }

  // Open does not check that the folder exists; a folder that cannot be listed simply shows no
  // items. It resets the path box, the up button and the status line, then shows the first page.
  void Open(const std::u16string& folder) {
    folder_ = folder;
    subfolders_ = Subfolders(folder);
    FindControl(u"picker_path_edit")->SetText(folder);
    FindControl(u"picker_up_btn")->SetEnabled(!IsDriveRoot(folder));
    Status(u"");
    ShowPage(0);
  }

  void ShowPage(int page) {
    // There is always at least one page, so an empty folder shows one blank page; 20 subfolders
    // give (20 + 8) / 9 = 3 pages, and the requested page is clamped to 0..2.
    const int pages = std::max(1, static_cast<int>((subfolders_.size() + kItemsPerPage - 1) / kItemsPerPage));
    page_ = std::clamp(page, 0, pages - 1);
    for (int i = 0; i < kItemsPerPage; ++i) {
      const std::size_t at = static_cast<std::size_t>(page_) * kItemsPerPage + static_cast<std::size_t>(i);
      CControlUI* item = FindControl(u"picker_item_" + platform::Utf8To16(std::to_string(i)));
      // Buttons past the end of the list are hidden and their text is cleared, so stale names from
      // a previous folder never remain.
      item->SetVisible(at < subfolders_.size());
      item->SetText(at < subfolders_.size() ? subfolders_[at] : u"");
    }
    FindControl(u"picker_prev_btn")->SetEnabled(page_ > 0);
    FindControl(u"picker_next_btn")->SetEnabled(page_ + 1 < pages);
  }

  // OK: the path as shown or typed; a folder that does not exist yet is the
  // caller's to make, on a drive that does.
  void Accept() {
    // Takes the text of the path box, so a typed path wins over the folder being browsed; only the
    // drive has to exist, not the folder itself.
    const auto path = FullFolderPath(FindControl(u"picker_path_edit")->GetText());
    if (!path) return Status(kNotAPath);
    if (!DriveExists(*path)) return Status(kNoSuchDrive);
    Answer(*path);
  }

  void Answer(std::optional<std::u16string> answer) {
    // The window is closed with 1 when there is an answer and 2 for a cancel.
    const win::UINT code = answer ? 1 : 2;
    // Only the first answer is recorded; if the owner is gone or already answered, for example by
    // its command channel, nothing is overwritten, but the window still closes.
    if (auto owner = owner_.lock(); owner && owner->picker && !owner->picker->answered) {
      owner->picker->answered = true;
      owner->picker->answer = std::move(answer);
      owner->Changed();
    }
    Close(code);
  }

  std::weak_ptr<WindowCore> owner_;
  std::u16string instruction_;
  std::vector<std::u16string> drives_;
  std::u16string folder_;
  std::vector<std::u16string> subfolders_;
  int page_ = 0;
};

}  // namespace

void RunFolderPicker(const std::shared_ptr<WindowCore>& owner) {
  // Precondition: owner->picker is set, as SHBrowseForFolderW does before it calls this.
  FolderPickerWindow window(owner, owner->picker->title);
  const win::HWND hwnd = window.Create(owner->hwnd, kTitle, win::WS_POPUP | win::WS_VISIBLE | win::WS_CAPTION | win::WS_SYSMENU,
                                       win::WS_EX_WINDOWEDGE);
  // When no core is found for the new window, the loop below waits on the owner's state alone.
  std::shared_ptr<WindowCore> picker = LocalWindow(hwnd);
  if (picker) {
    window.CenterWindow();
    picker->modal = true;  // shown as a dialog over its owner, which takes no input meanwhile
  }
  // The owner's loop runs until the picker state is answered, the owner is closed or destroyed, or
  // the picker window closes. If it stops because the window closed while the state was still
  // unanswered, that counts as a cancel: answered is set and the answer stays empty.
  auto waiting = [&] { return owner->picker && !owner->picker->answered && !owner->closed && !owner->destroyed; };
  while (waiting() && (!picker || !picker->closed)) RunOnce(*owner->loop, kIdleWait);
  // Closed by its own close button or the window manager: a cancel.
  if (waiting()) owner->picker->answered = true;
}

}  // namespace dui::detail
