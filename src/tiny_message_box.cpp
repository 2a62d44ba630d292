/*
 * Shows a modal message box made from a skin file. Show creates a box, fills in its texts, hides
 * the buttons whose text is empty, and runs the modal loop; the box is destroyed when Show
 * returns. InitWindow looks up the controls by skin name, and any that are missing stay null,
 * which the window_controls helpers tolerate. Notify turns clicks into the modal result.
 */
#include "src/tiny_message_box.h"

#include <memory>

#include "common/utils/text.h"
#include "src/feedback.h"
#include "src/global_config.h"
#include "src/window_controls.h"

using namespace window_controls;

namespace {
constexpr win::DWORD kBoxStyle = 0x96C80000;  // popup, visible, clip siblings and children, caption, system menu
}  // namespace

TinyMessageBox::~TinyMessageBox() = default;

int TinyMessageBox::Show(win::HWND owner, const std::u16string& title, const std::u16string& content,
                         const std::u16string& confirm, const std::u16string& cancel) {
  // The constructor is private, so Show makes the box with new, and unique_ptr destroys it after
  // ShowModal.
  std::unique_ptr<TinyMessageBox> box(new TinyMessageBox);
  const GlobalConfig& config = GlobalConfig::Instance();
  const std::u16string window_title =
      config.display_name.empty() ? u"墨岚云匣" : utils::Utf8ToUtf16(config.display_name);
  // A box that cannot be created returns 0, the same result as a close.
  if (box->Create(owner, window_title, kBoxStyle, win::WS_EX_WINDOWEDGE) == nullptr) return 0;
  Text(box->title_label, title);
  Text(box->content_label, content);
  if (!confirm.empty()) {
    Text(box->confirm_btn, confirm);
  } else {
    window_controls::Show(box->confirm_btn, false);
  }
  if (!cancel.empty()) {
    Text(box->cancel_btn, cancel);
  } else {
    window_controls::Show(box->cancel_btn, false);
    // The confirm button takes the cancel button's place: 90 + 112 + 8.
    if (box->confirm_btn != nullptr) box->confirm_btn->SetPadding({210, 0, 0, 0});
  }
  box->CenterWindow();
  // The result -1 from the cancel button comes back as UINT max, and the cast to int restores -1.
  return static_cast<int>(box->ShowModal());
}

void TinyMessageBox::InitWindow() {
  SetIcon(101);
  close_btn = FindControlAs<dui::CButtonUI>(u"close_btn");
  confirm_btn = FindControlAs<dui::CButtonUI>(u"confirm_btn");
  cancel_btn = FindControlAs<dui::CButtonUI>(u"cancel_btn");
  title_label = FindControlAs<dui::CLabelUI>(u"title_label");
  content_label = FindControlAs<dui::CLabelUI>(u"content_label");
  feedback_icon = FindControlAs<dui::CButtonUI>(u"feedback_icon");
  feedback_label = FindControlAs<dui::CButtonUI>(u"feedback_label");
}

void TinyMessageBox::Notify(dui::Notification& message) {
  // Only clicks count; anything else leaves the box open.
  if (message.type != "click" || message.sender == nullptr) return;
  if (message.sender == close_btn) {
    Close(0);
  } else if (message.sender == confirm_btn) {
    Close(1);
  } else if (message.sender == cancel_btn) {
    // The -1 goes through UINT because Close takes an unsigned result.
    Close(static_cast<win::UINT>(-1));
  } else if (message.sender == feedback_icon || message.sender == feedback_label) {
    OnClickFeedback();
  }
}
