/*
 * Runs the kit's windows. It builds a window's control tree from layout markup, keeps a
 * process-wide registry from handle to window, and drives each thread's loop.
 * WindowImplBase::Create reads and parses the layout, builds a WindowCore, registers it, opens its
 * command channel, attaches a display and publishes a first state. RunOnce is one pass of a loop:
 * it waits for work or a deadline, runs posted tasks and display input, then fires timers, reads
 * commands, syncs displays, publishes changed states and due pictures, and drops destroyed
 * windows. Windows end through Destroy, which ShowModal and the destructor call.
 */
#include "platform/dui/window.h"

#include <unistd.h>

#include <atomic>
#include <map>

#include "platform/dui/display.h"
#include "platform/dui/markup.h"
#include "platform/dui/skin_problems.h"
#include "platform/dui/skin_zip.h"
#include "platform/dui/window_core.h"
#include "platform/dui/window_look.h"
#include "platform/internal/utf.h"
#include "platform/trace.h"
#include "platform/ui_kit.h"

namespace dui {
namespace detail {
namespace {

// Holds weak pointers, so LocalWindow can find a window of any thread without keeping it alive;
// every access takes the mutex.
struct Registry {
  std::mutex mutex;
  std::map<win::HWND, std::weak_ptr<WindowCore>> windows;
};

Registry& TheRegistry() {
  static auto* r = new Registry;  // never destroyed
  return *r;
}

// Each thread has its own loop, made on first use by CurrentThreadLoop; a window runs on the loop
// of the thread that created it.
thread_local std::shared_ptr<ThreadLoop> t_loop;

// How often command files are looked at when their changes cannot be watched.
constexpr std::chrono::milliseconds kCommandPollPeriod{10};

// No screen is larger; keeps a window's picture within reason.
constexpr int kMaxWindowSide = 8192;

// The controls one window has at most. The real skin's largest window has
// 48 (the folder picker 33); a layout with more is built without the rest.
constexpr std::size_t kMaxControls = 1024;

// The largest layout file the kit reads: the real skin's largest is 7 KB.
// Parsed, a layout takes up to some twenty times its size.
constexpr std::size_t kMaxLayoutFile = 8u << 20;

// Builds the control tree of a layout element and its children, while
// `budget` (controls still to be made) lasts; `cut` tells that it ran out.
std::unique_ptr<CControlUI> Build(const MarkupNode& node, WindowCore& core, CControlUI* parent, std::size_t& budget,
                                  bool& cut, std::string& error) {
  // The node is charged before it is made. Callers only call with budget above zero, so it cannot
  // wrap.
  --budget;
  std::unique_ptr<CControlUI> control = MakeControl(node.tag);
  if (!control) {
    error = "unknown control " + node.tag;
    return nullptr;
  }
  control->Attach(&core, parent);
  for (const auto& [name, value] : node.attributes) control->ApplyAttribute(name, value);
  auto* container = dynamic_cast<CContainerUI*>(control.get());
  for (const MarkupNode& child : node.children) {
    // A child under a control that is no container fails the whole build rather than being
    // skipped.
    if (container == nullptr) {
      error = node.tag + " cannot hold " + child.tag;
      return nullptr;
    }
    // Once the budget is spent, the remaining siblings are dropped and `cut` is set. The loops of
    // the ancestors then see zero too and stop, keeping what was built.
    if (budget == 0) {
      cut = true;
      break;
    }
    auto built = Build(child, core, control.get(), budget, cut, error);
    // An error deep down unwinds the whole tree; the unique_ptrs free whatever was built.
    if (!built) return nullptr;
    container->Add(std::move(built));
  }
  return control;
}

// Sets destroyed under the loop mutex, the same one PostTask checks, so no task can be queued
// after the queue is purged. The purge drops this window's tasks and those of windows already
// gone. The final Publish then writes state "closed" and, because destroyed bypasses the picture
// interval, a fresh picture, before the handle leaves the registry.
void Destroy(WindowCore& core) {
  if (core.destroyed) return;
  {
    std::lock_guard<std::mutex> lock(core.loop->mutex);
    core.destroyed = true;
    core.loop->tasks.erase(std::remove_if(core.loop->tasks.begin(), core.loop->tasks.end(),
                                          [&](const auto& t) {
                                            auto c = t.first.lock();
                                            return !c || c.get() == &core;
                                          }),
                           core.loop->tasks.end());
  }
  core.timers.clear();
  core.picker.reset();
  DetachDisplay(core);
  core.Changed();
  Publish(core);
  UnregisterWindow(core.hwnd);
}

// Null for a window that is gone or destroyed, so loops skip windows that are still listed after
// Destroy.
std::shared_ptr<WindowCore> LiveCore(const std::weak_ptr<WindowCore>& w) {
  auto c = w.lock();
  return c && !c->destroyed ? c : nullptr;
}

// Works in two phases. It first collects due timers and reschedules them, then notifies. A handler
// may kill timers or windows, so before each notification the window must still be live and a
// timer with the same control and id must still exist.
void FireTimers(ThreadLoop& loop) {
  const auto now = std::chrono::steady_clock::now();
  struct Due {
    std::weak_ptr<WindowCore> window;
    CControlUI* control;
    win::UINT id;
  };
  std::vector<Due> due;
  for (const auto& w : loop.windows) {
    auto core = LiveCore(w);
    if (!core) continue;
    for (Timer& t : core->timers) {
      if (t.due > now) continue;
      // Late timers fire once, as the system coalesces them.
      t.due = now + t.interval;
      due.push_back({core, t.control, t.id});
    }
  }
  for (const Due& d : due) {
    auto core = LiveCore(d.window);
    if (!core) continue;
    bool still = false;
    for (const Timer& t : core->timers) still = still || (t.control == d.control && t.id == d.id);
    if (!still || core->object == nullptr) continue;
    Notification n{"timer", d.control, d.id};
    core->object->Notify(n);
  }
}

// The window's display went away, as at the end of a session: the window
// ends without asking anyone, also while it waits for a modal window or a
// folder picker of its own (those end too, the picker as cancelled). The
// window hears of it as of the system's close, so the program cleans up as
// it does after that. It hears of it once: a box its handler opens is on the
// lost display too and ends at once, and the loop it runs meanwhile does not
// end this window again.
void EndWithDisplay(WindowCore& core) {
  if (core.closed || core.ending) return;
  core.ending = true;
  // A picker still open is answered with no path, the same as cancel.
  if (core.picker && !core.picker->answered) {
    core.picker->answered = true;
    core.picker->answer.reset();
  }
  if (core.object != nullptr) core.object->OnSystemClose();
  // A close code set by the handler in OnSystemClose is kept; otherwise the code is 0.
  if (!core.closed) {
    core.closed = true;
    core.close_code = 0;
  }
  core.Changed();
}

// True only for a live window that is neither closed nor already ending, and whose display is
// lost.
bool EndingWithDisplay(const std::shared_ptr<WindowCore>& core) {
  return core && !core->closed && !core->ending && DisplayLost(*core);
}

}  // namespace

// The root must be a Window element. A "w,h" size is clamped to 0..8192, so "20000,300" gives 8192
// by 300; a size that does not parse keeps the current one. Font, Default and Image children are
// skipped, and exactly one other child must remain as the root control.
bool BuildFromLayout(const MarkupNode& doc, WindowCore& core, std::string& error) {
  if (doc.tag != "Window") {
    error = "root is not a Window";
    return false;
  }
  if (const std::string* size = doc.Attribute("size")) {
    const std::size_t comma = size->find(',');
    int w = 0, h = 0;
    if (comma != std::string::npos && ParseInt(size->substr(0, comma), w) && ParseInt(size->substr(comma + 1), h)) {
      core.width = std::clamp(w, 0, kMaxWindowSide);
      core.height = std::clamp(h, 0, kMaxWindowSide);
    }
  }
  ReadWindowLook(doc, core.look);
  std::size_t budget = kMaxControls;
  bool cut = false;
  for (const MarkupNode& child : doc.children) {
    if (child.tag == "Font" || child.tag == "Default" || child.tag == "Image") continue;
    if (core.root) {
      error = "more than one root control";
      return false;
    }
    core.root = Build(child, core, nullptr, budget, cut, error);
    if (!core.root) return false;
  }
  if (!core.root) {
    error = "no controls";
    return false;
  }
  // Reported once per process, naming the window class.
  if (cut)
    ReportSkinProblemOnce(platform::Utf16To8(core.class_name) + ": more than " + std::to_string(kMaxControls) +
                          " controls, the rest left out");
  return true;
}

// Depth-first search in document order, with an explicit stack. Children are pushed in reverse, so
// the first child is popped first and the first match in the markup wins. An empty name finds
// nothing, even though unnamed controls have empty names.
CControlUI* WindowCore::Find(std::u16string_view name) const {
  if (!root || name.empty()) return nullptr;
  std::vector<CControlUI*> stack{root.get()};
  while (!stack.empty()) {
    CControlUI* c = stack.back();
    stack.pop_back();
    if (c->GetName() == name) return c;
    if (auto* box = dynamic_cast<CContainerUI*>(c))
      for (int i = box->GetCount() - 1; i >= 0; --i) stack.push_back(box->GetItemAt(i));
  }
  return nullptr;
}

std::shared_ptr<ThreadLoop> CurrentThreadLoop() {
  if (!t_loop) t_loop = std::make_shared<ThreadLoop>();
  return t_loop;
}

// `poked` is set under the mutex before the wake, so RunOnce's idle check sees it and does not
// wait.
void Poke(ThreadLoop& loop) {
  {
    std::lock_guard<std::mutex> lock(loop.mutex);
    loop.poked = true;
  }
  loop.signals.Wake();
}

// The destroyed check and the push share the mutex Destroy uses. False means the window is
// destroyed and the task is dropped.
bool PostTask(const std::shared_ptr<WindowCore>& core, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(core->loop->mutex);
    if (core->destroyed) return false;
    core->loop->tasks.emplace_back(core, std::move(task));
  }
  core->loop->signals.Wake();
  return true;
}

// The wait ends at the earliest of max_wait, the command poll period when files are not watched,
// any timer due on a live window, and any pending picture.
void RunOnce(ThreadLoop& loop, std::chrono::milliseconds max_wait) {
  const auto now = std::chrono::steady_clock::now();
  auto deadline = now + max_wait;
  // Without a watch on the command files, new lines are only seen by looking.
  if (!loop.signals.WatchesCommands()) deadline = std::min(deadline, now + kCommandPollPeriod);
  for (const auto& w : loop.windows)
    if (auto core = LiveCore(w)) {
      for (const Timer& t : core->timers) deadline = std::min(deadline, t.due);
      if (const auto due = PictureDue(*core)) deadline = std::min(deadline, *due);
    }

  bool idle;
  {
    std::lock_guard<std::mutex> lock(loop.mutex);
    // Waiting is only allowed with no queued task, no poke, no dirty window and no window about to
    // end with its display.
    idle = loop.tasks.empty() && !loop.poked;
  }
  // Changes made on this thread between passes are shown and published at once.
  for (const auto& w : loop.windows)
    if (auto core = LiveCore(w); core && (core->dirty || EndingWithDisplay(core))) idle = false;
  if (idle && !DisplayWorkPending(loop)) loop.signals.Wait(deadline, DisplayInputFd(loop));

  // Tasks are swapped out under the lock and run without it. A task may post more tasks, which run
  // in the next pass. Tasks of windows that are gone or destroyed are skipped.
  std::deque<std::pair<std::weak_ptr<WindowCore>, std::function<void()>>> tasks;
  {
    std::lock_guard<std::mutex> lock(loop.mutex);
    loop.poked = false;
    tasks.swap(loop.tasks);
  }
  for (auto& [window, task] : tasks)
    if (LiveCore(window)) task();

  HandleDisplayInput(loop);
  // Iterates a copy, because the handlers of an ending window may open windows and so change the
  // list.
  for (const auto& w : std::vector(loop.windows))
    if (auto core = LiveCore(w); EndingWithDisplay(core)) EndWithDisplay(*core);
  FireTimers(loop);
  const auto windows = loop.windows;  // a nested loop may add or drop windows
  for (const auto& w : windows)
    if (auto core = LiveCore(w)) PollCommands(*core);
  for (const auto& w : windows)
    if (auto core = LiveCore(w)) SyncDisplay(*core);
  for (const auto& w : windows)
    if (auto core = LiveCore(w); core && core->dirty) Publish(*core);
  for (const auto& w : windows)
    if (auto core = LiveCore(w)) FlushPicture(*core);
  // Destroyed windows leave the list here; Destroy has already removed them from the registry.
  std::erase_if(loop.windows, [](const std::weak_ptr<WindowCore>& w) { return !LiveCore(w); });
}

void RegisterWindow(const std::shared_ptr<WindowCore>& core) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.windows[core->hwnd] = core;
}

void UnregisterWindow(win::HWND hwnd) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.windows.erase(hwnd);
}

std::shared_ptr<WindowCore> LocalWindow(win::HWND hwnd) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.windows.find(hwnd);
  return it == r.windows.end() ? nullptr : it->second.lock();
}

win::HWND NewWindowHandle() {
  static std::atomic<std::uint32_t> serial{0};
  // The handle is the pid shifted left by 16, combined with the low 16 bits of a serial. For pid
  // 1234 and the third window, that is (1234 << 16) | 3 = 80871427.
  const std::uint64_t value = (static_cast<std::uint64_t>(::getpid()) << 16) | ((++serial) & 0xFFFFu);
  return reinterpret_cast<win::HWND>(static_cast<std::uintptr_t>(value));
}

// Reverses NewWindowHandle: 80871427 >> 16 = 1234.
std::uint32_t ProcessOfHandle(win::HWND hwnd) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hwnd) >> 16);
}

}  // namespace detail

WindowImplBase::WindowImplBase() = default;

// Ends a window still open, and clears `object` so later input, timers and closes that check it do
// not call into a destroyed object.
WindowImplBase::~WindowImplBase() {
  if (auto core = Core()) {
    if (!core->destroyed) detail::Destroy(*core);
    core->object = nullptr;
  }
}

// Guarded because Close, Post and IsWindowThread may call this from other threads.
std::shared_ptr<detail::WindowCore> WindowImplBase::Core() const {
  std::lock_guard<std::mutex> lock(core_mutex_);
  return core_;
}

win::HWND WindowImplBase::Create(win::HWND owner, std::u16string_view title, win::DWORD style, win::DWORD ex_style,
                                 int /*x*/, int /*y*/, int cx, int cy) {
  // Calling Create on a live window returns its handle; after Destroy, a new core is made.
  if (auto existing = Core(); existing && !existing->destroyed) return existing->hwnd;
  const std::u16string class_name = GetWindowClassName();
  const std::string skin = platform::Utf16To8(GetSkinFolder() + GetSkinFile());
  // Every failure is logged and yields a null handle.
  auto fail = [&](const std::string& why) -> win::HWND {
    platform::RecordCall("dui.Create " + platform::Utf16To8(class_name) + " failed: " + why);
    return nullptr;
  };
  std::string text, error;
  if (!ReadLayout(text, error)) return fail(error);
  MarkupNode doc;
  if (!ParseMarkup(text, doc, error)) return fail(skin + ": " + error);

  auto core = std::make_shared<detail::WindowCore>();
  core->object = this;
  core->loop = detail::CurrentThreadLoop();
  core->thread = std::this_thread::get_id();
  core->class_name = class_name;
  core->title = title;
  core->style = style;
  core->ex_style = ex_style;
  core->owner = owner;
  core->visible = (style & win::WS_VISIBLE) != 0;
  if (!detail::BuildFromLayout(doc, *core, error)) return fail(skin + ": " + error);
  // An explicit cx or cy above 0, other than CW_USEDEFAULT, overrides the layout's size, capped at
  // 8192; other values keep the layout size.
  if (cx > 0 && cx != win::CW_USEDEFAULT) core->width = std::min(cx, detail::kMaxWindowSide);
  if (cy > 0 && cy != win::CW_USEDEFAULT) core->height = std::min(cy, detail::kMaxWindowSide);
  core->hwnd = detail::NewWindowHandle();
  {
    std::lock_guard<std::mutex> lock(core_mutex_);
    core_ = core;
  }
  // The window is registered and listed in the loop before its channel and display open.
  // InitWindow runs with controls built and the display attached, and the first Publish follows
  // it, so the first state includes InitWindow's changes.
  detail::RegisterWindow(core);
  core->loop->windows.push_back(core);
  detail::OpenChannel(*core);
  // A watched file wakes the loop on new command lines; without a watch, RunOnce polls instead.
  core->loop->signals.WatchCommands(core->command_file);
  detail::AttachDisplay(*core);
  InitWindow();
  detail::Publish(*core);
  return core->hwnd;
}

void WindowImplBase::CenterWindow() {
  if (auto core = Core()) {
    core->centered = true;
    core->Changed();
  }
}

void WindowImplBase::SetIcon(win::UINT resource_id) {
  if (auto core = Core()) {
    core->icon = resource_id;
    core->Changed();
  }
}

void WindowImplBase::ResizeClient(int cx, int cy) {
  if (auto core = Core()) {
    if (cx >= 0) core->width = std::min(cx, detail::kMaxWindowSide);
    if (cy >= 0) core->height = std::min(cy, detail::kMaxWindowSide);
    core->Changed();
  }
}

bool WindowImplBase::ReadLayout(std::string& markup, std::string& error) {
  return PaintManager::GetSkinZip()->Read(platform::Utf16To8(GetSkinFolder() + GetSkinFile()), detail::kMaxLayoutFile,
                                         markup, error);
}

// Returns -1 when there is no live window. The owner's disabled field is a counter, so nested
// modals on one owner stack. After the loop sees `closed`, the owner is re-enabled, this window is
// destroyed, and the close code is returned.
win::UINT WindowImplBase::ShowModal() {
  auto core = Core();
  if (!core || core->destroyed) return static_cast<win::UINT>(-1);
  core->modal = true;
  core->Changed();
  // The command that opened this window is still running, so it is published as waiting until its
  // result comes.
  detail::MarkCommandsWaiting(*core->loop);
  auto owner = detail::LocalWindow(core->owner);
  if (owner) {
    ++owner->disabled;
    owner->Changed();
    detail::Publish(*owner);
  }
  detail::Publish(*core);
  while (!core->closed) detail::RunOnce(*core->loop, detail::kIdleWait);
  if (owner) {
    --owner->disabled;
    owner->Changed();
    // The owner may have been destroyed during the loop; its count still drops, but no state is
    // published for it.
    if (!owner->destroyed) detail::Publish(*owner);
  }
  detail::Destroy(*core);
  return core->close_code;
}

// The first close wins and later codes are ignored. From another thread, the change is posted, and
// the posted task's wake makes the window's loop run it.
void WindowImplBase::Close(win::UINT code) {
  auto core = Core();
  if (!core) return;
  if (!IsWindowThread()) {
    Post([core, code] {
      if (core->closed) return;
      core->closed = true;
      core->close_code = code;
    });
    return;
  }
  if (core->closed) return;
  core->closed = true;
  core->close_code = code;
  core->Changed();
  // Wakes a ShowModal waiting in RunOnce so it rechecks `closed`.
  detail::Poke(*core->loop);
}

win::LRESULT WindowImplBase::SendMessage(win::UINT message, win::WPARAM wparam, win::LPARAM /*lparam*/) {
  auto core = Core();
  if (!core || core->destroyed) return 0;
  if (message == win::WM_CLOSE) {
    Close(static_cast<win::UINT>(wparam));
  } else if (message == win::WM_SYSCOMMAND) {
    // The low four bits are masked off, as Win32 does for system commands, so SC_CLOSE still
    // matches with them set.
    switch (wparam & 0xFFF0) {
      case win::SC_MINIMIZE: detail::ApplyShow(*core, win::SW_MINIMIZE); break;
      case win::SC_RESTORE: detail::ApplyShow(*core, win::SW_RESTORE); break;
      case win::SC_CLOSE:
        // SystemClose changes window state, so from other threads it runs as a posted task.
        if (IsWindowThread()) {
          detail::SystemClose(*core);
        } else {
          Post([core] { detail::SystemClose(*core); });
        }
        break;
      default: break;
    }
  }
  return 0;
}

// Null once destroyed, even while the core is still held.
win::HWND WindowImplBase::GetHWND() const {
  auto core = Core();
  return core && !core->destroyed ? core->hwnd : nullptr;
}

CControlUI* WindowImplBase::FindControl(std::u16string_view name) const {
  auto core = Core();
  return core ? core->Find(name) : nullptr;
}

bool WindowImplBase::Post(std::function<void()> task) {
  auto core = Core();
  return core && detail::PostTask(core, std::move(task));
}

bool WindowImplBase::IsWindowThread() const {
  auto core = Core();
  // False when there is no window at all.
  return core && core->thread == std::this_thread::get_id();
}

}  // namespace dui
