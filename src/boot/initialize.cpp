/*
 * Runs the process from WinMain to exit. A named global mutex refuses a second instance, and
 * Initialize then brings up logging, paths, the configuration, reporting, the DPI mode, curl, the
 * temp folder, COM, the skin resources and IPC in that order. After that WinMain calls the chosen
 * install mode's Begin. Uninitialize runs on every path out of WinMain, including a refused second
 * instance where Initialize never ran. LoadResources hands the embedded skin zip to the UI library
 * and writes two embedded libraries into the temp folder once the configuration knows it.
 */
#include "src/boot/initialize.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <thread>

#include "common/log.h"
#include "common/product_paths.h"
#include "common/utils/text.h"
#include "ipc/ipc_manager.h"
#include "platform/ui_kit.h"
#include "platform/win/ui.h"
#include "platform/win/windows.h"
#include "reporting/report_events.h"
#include "reporting/report_params.h"
#include "src/app_notify.h"
#include "src/boot/services.h"
#include "src/global_config.h"
#include "src/tiny_message_box.h"

namespace {

// Keeps curl_global_init to one call however often Initialize runs; Uninitialize calls
// curl_global_cleanup without looking at it.
bool g_curl_initialised = false;
win::HINSTANCE g_module = nullptr;  // the module WinMain received

using SetProcessDpiAwarenessContextFn = win::BOOL (*)(std::intptr_t);
using SetProcessDpiAwarenessFn = win::HRESULT (*)(int);

// Declares the process DPI-unaware with whichever call the system offers.
void DeclareDpiUnaware() {
  // User32 is only looked up, not loaded, so it takes no reference and needs no release; Shcore is
  // loaded and is therefore freed at the end.
  win::HMODULE user32 = win::GetModuleHandleW(u"User32.dll");
  win::HMODULE shcore = win::LoadLibraryW(u"Shcore.dll");
  auto awareness = shcore ? win::ProcAs<SetProcessDpiAwarenessFn>(win::GetProcAddress(shcore, "SetProcessDpiAwareness"))
                          : nullptr;
  win::FARPROC set_aware = user32 ? win::GetProcAddress(user32, "SetProcessDPIAware") : nullptr;  // looked up, not called
  (void)set_aware;
  auto context = user32 ? win::ProcAs<SetProcessDpiAwarenessContextFn>(
                              win::GetProcAddress(user32, "SetProcessDpiAwarenessContext"))
                        : nullptr;
  // The per-context call is preferred, and Shcore's process-wide call is the fallback; when the
  // system offers neither, the process keeps its default awareness.
  if (context != nullptr) {
    context(-1);  // DPI_AWARENESS_CONTEXT_UNAWARE
  } else if (awareness != nullptr) {
    awareness(0);  // PROCESS_DPI_UNAWARE
  }
  if (shcore != nullptr) win::FreeLibrary(shcore);
}

}  // namespace

// The && short-circuits: a second instance never reaches Initialize or Begin, yet Uninitialize
// still runs for it, and the exit code is 0 either way.
int WinMain(win::HINSTANCE instance, win::HINSTANCE /*previous*/, char* /*command_line*/, int /*show*/) {
  if (CheckSingleInstance(instance) && Initialize(instance)) {
    win::OutputDebugStringA("start-up done");
    // Detached and never joined, so it can still be running while Begin returns and Uninitialize
    // stops the services.
    std::thread(EnvStatusThread).detach();
    boot::BeginInstallMode(GlobalConfig::Instance().install_mode);
  }
  Uninitialize();
  return 0;
}

bool CheckSingleInstance(win::HINSTANCE instance) {
  // The "Global\" prefix puts the mutex in the namespace shared by all sessions, so an instance in
  // another user's session also counts.
  const std::string name = fmt::format("Global\\{}", "VederozIrorurivo.exe");
  win::HANDLE existing = win::OpenMutexA(win::MUTEX_ALL_ACCESS, win::FALSE, name.c_str());
  // OpenMutexA fails with ERROR_FILE_NOT_FOUND only when no such mutex exists; any other failure,
  // such as access denied, is also taken as another running instance.
  bool second = existing != nullptr || win::GetLastError() != win::ERROR_FILE_NOT_FOUND;
  if (existing != nullptr) win::CloseHandle(existing);
  if (!second) {
    // Kept open and owned for the life of the process.
    win::CreateMutexA(nullptr, win::TRUE, name.c_str());
    // Another instance may create the mutex between the open and this create; ERROR_ALREADY_EXISTS
    // then sends this process down the refusal path too.
    if (win::GetLastError() != win::ERROR_ALREADY_EXISTS) return true;
  }
  // GlobalConfig::Init has not run yet, so install_mode is still at its default and only "/S" or
  // the "mode" option can make this a headless run without a message box.
  GlobalConfig& config = GlobalConfig::Instance();
  config.SetError(InstallError::kAnotherInstance);
  if (config.ModeFromCommandLine() != static_cast<std::int32_t>(InstallMode::kHeadless)) {
    // The message box needs the UI library's instance and skin; LoadResources extracts no library
    // here because temp_dir is still empty.
    dui::PaintManager::SetInstance(instance);
    LoadResources();
    TinyMessageBox::Show(nullptr, u"下载提示", u"检测到有另一安装进程运行中。", u"确认", u"");
    // The first instance's window is found by its class name and brought forward.
    if (win::HWND first = win::FindWindowW(u"kelvars_install", nullptr)) win::ShowWindow(first, win::SW_SHOWNORMAL);
  }
  ReportInstallError();
  return false;
}

bool Initialize(win::HINSTANCE instance) {
  g_module = instance;
  Logger::Instance().Init("kelvars_install");
  ProductPaths::Instance().Init(u"Kelvars");
  // Init fills temp_dir, which LoadResources below needs before it extracts the libraries.
  GlobalConfig::Instance().Init();
  param::InitReport();
  DeclareDpiUnaware();
  if (!g_curl_initialised) {
    g_curl_initialised = true;
    curl_global_init(CURL_GLOBAL_ALL);
  }
  // Init has already created the folder; this step also replaces a file or link standing at that
  // path with a real directory.
  EnsureTempDir();
  // A COM failure is only logged; start-up goes on and still returns true.
  if (win::FAILED(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED))) Log("fatal: CoInitializeEx fail");
  dui::PaintManager::SetInstance(instance);
  LoadResources();
  ipc::IpcManager::Instance().Start(ipc::kInstallerClientId);
  ipc::handler_register::RegisterInstallerWithAppNotifyHandler();
  // Every path through Initialize ends here, so WinMain always proceeds to Begin once the
  // single-instance check passes.
  return true;
}

void Uninitialize() {
  // IPC gets up to five seconds to stop before the analytics transport, COM and curl are shut
  // down, in that order.
  ipc::IpcManager::Instance().Stop(std::chrono::milliseconds(5000));
  boot::StopTransport();
  win::CoUninitialize();
  curl_global_cleanup();
}

void EnsureTempDir() {
  win::WCHAR temp[win::MAX_PATH + 1] = {};
  // GetTempPathW returns a path that ends in a backslash, so the folder name is appended without a
  // separator.
  win::GetTempPathW(win::MAX_PATH + 1, temp);
  const std::u16string path = std::u16string(temp) + u"Kelvars";
  const win::DWORD attrs = win::GetFileAttributesW(path.c_str());
  if (attrs == win::INVALID_FILE_ATTRIBUTES) {
    win::CreateDirectoryW(path.c_str(), nullptr);
    return;
  }
  const bool is_link = (attrs & win::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // A real directory is kept as it stands, with whatever it already holds.
  if ((attrs & win::FILE_ATTRIBUTE_DIRECTORY) && !is_link) return;  // earlier archives stay for reuse
  // A file, a link or a junction stands there: remove the entry itself.
  if (attrs & win::FILE_ATTRIBUTE_DIRECTORY)
    win::RemoveDirectoryW(path.c_str());
  else
    win::DeleteFileW(path.c_str());
  win::CreateDirectoryW(path.c_str(), nullptr);
}

void LoadResources() {
  // 32768 wide characters is the longest extended-length path Windows allows.
  win::WCHAR exe[32768] = {};
  win::GetModuleFileNameW(nullptr, exe, 32768);
  std::u16string folder = exe;
  // Keeps the trailing backslash: "C:\a\setup.exe" gives "C:\a\"; with no backslash at all, npos +
  // 1 wraps to 0 and the folder is empty.
  folder = folder.substr(0, folder.find_last_of(u'\\') + 1);
  dui::PaintManager::SetResourcePath(folder);
  dui::PaintManager::SetResourceType(dui::ResourceType::kZipResource);  // the skin zip is handed over in memory

  win::HINSTANCE module = dui::PaintManager::GetInstance();
  win::HRSRC res = win::FindResourceW(module, win::MAKEINTRESOURCEW(102), u"ZIPRES");
  // Without the skin resource, the resource path and the zip type stay set but no zip is handed
  // over.
  if (res == nullptr) return;
  win::HGLOBAL loaded = win::LoadResource(module, res);
  const win::DWORD size = win::SizeofResource(module, res);
  // A locked resource needs no unlock and stays valid while the module is loaded.
  const void* data = loaded ? win::LockResource(loaded) : nullptr;
  if (data == nullptr || size == 0) return;
  dui::PaintManager::SetResourceZip(data, size);

  const std::u16string& temp_dir = GlobalConfig::Instance().temp_dir;
  if (temp_dir.empty()) return;  // a refused second instance writes no library
  ExtractResourceToFile(module, 103, temp_dir + u"\\7za.dll", u"CUSTOM");
  ExtractResourceToFile(module, 104, temp_dir + u"\\tovix.dll", u"CUSTOM");
}

bool ExtractResourceToFile(win::HINSTANCE module, unsigned resource_id, const std::u16string& target_path,
                           const std::u16string& type_name) {
  if (module == nullptr || target_path.empty() || type_name.empty()) return false;
  win::HRSRC res = win::FindResourceW(module, win::MAKEINTRESOURCEW(static_cast<win::WORD>(resource_id)),
                                      type_name.c_str());
  if (res == nullptr) return false;
  const win::DWORD size = win::SizeofResource(module, res);
  win::HGLOBAL loaded = win::LoadResource(module, res);
  const void* data = loaded ? win::LockResource(loaded) : nullptr;
  if (size == 0 || data == nullptr) return false;
  // CREATE_ALWAYS overwrites an earlier copy; FILE_SHARE_READ lets others read the file while it
  // is open here, and the handle closes when it leaves scope.
  win::UniqueHandle file(win::CreateFileW(target_path.c_str(), win::GENERIC_ALL, win::FILE_SHARE_READ, nullptr,
                                          win::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  win::DWORD written = 0;
  // Only the WriteFile result decides success.
  return win::WriteFile(file.get(), data, size, &written, nullptr) != win::FALSE;
}
