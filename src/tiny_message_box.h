// The installer's own modal message box on the skin: a title, a wrapped
// content text, up to two buttons, a close button and the feedback link.
#pragma once
#include <string>

#include "platform/ui_kit.h"

class TinyMessageBox : public dui::WindowImplBase {
 public:
  // 1: confirm button; -1: cancel button; 0: the close button or any other
  // way the box closes. An empty button text hides that button. Modal on
  // the calling thread; `owner` (may be null) is disabled meanwhile.
  static int Show(win::HWND owner, const std::u16string& title, const std::u16string& content,
                  const std::u16string& confirm, const std::u16string& cancel);

  std::u16string GetWindowClassName() const override { return u"kelvars_install_messagebox"; }
  ~TinyMessageBox() override;
  void InitWindow() override;
  std::u16string GetSkinFile() override { return u"kelvar_install_messagebox.xml"; }
  void Notify(dui::Notification& message) override;

 private:
  TinyMessageBox() = default;

  dui::CButtonUI* close_btn = nullptr;
  dui::CButtonUI* confirm_btn = nullptr;
  dui::CButtonUI* cancel_btn = nullptr;
  dui::CLabelUI* title_label = nullptr;
  dui::CLabelUI* content_label = nullptr;
  dui::CButtonUI* feedback_icon = nullptr;
  dui::CButtonUI* feedback_label = nullptr;
};
