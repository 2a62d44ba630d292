// The shell's folder picker. The emulated machine answers it from its
// description, "ui": {"folder_picker": [<answer>, ...]}, one answer per call
// of the process in order (a path: that folder; "": an item without a file
// system path; null: cancelled), and once those are used up from the command
// channel of the owning window (a {"pick_folder": <answer>} line); a picker
// with no owner of this process and no answer left is cancelled.
#pragma once
#include "platform/win/ui.h"

namespace win {

struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;

constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_DONTGOBELOWDOMAIN = 0x0002;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;

struct BROWSEINFOW {
  HWND hwndOwner;
  PIDLIST_ABSOLUTE pidlRoot;
  WCHAR* pszDisplayName;  // MAX_PATH characters: the chosen item's name
  LPCWSTR lpszTitle;
  UINT ulFlags;
  void* lpfn;
  LPARAM lParam;
  int iImage;
};

// Modal on the calling thread (the owner is disabled meanwhile). The item
// list, when one comes back, is freed with CoTaskMemFree.
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);
// Copies the item's path into `path` (MAX_PATH characters); FALSE for an item
// without one or a path that does not fit.
BOOL SHGetPathFromIDListW(PIDLIST_ABSOLUTE item, WCHAR* path);
void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* block);

}  // namespace win
