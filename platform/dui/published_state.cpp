// The state file and the command channel of each window (window.h).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/dui/png_writer.h"
#include "platform/dui/render.h"
#include "platform/dui/window.h"
#include "platform/dui/window_core.h"
#include "platform/internal/regular_file.h"
#include "platform/internal/utf.h"
#include "platform/internal/whole_file.h"
#include "platform/machine.h"
#include "platform/trace.h"

namespace dui::detail {
namespace {

std::uint64_t HandleNumber(win::HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }

// Class names become file names: anything but letters, digits, "_" and "-" is "_".
std::string FileSafe(const std::u16string& name) {
  std::string out;
  for (char16_t c : name) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
                    c == u'-';
    out += ok ? static_cast<char>(c) : '_';
  }
  return out;
}

void Describe(const CControlUI& c, nlohmann::json& controls) {
  if (!c.GetName().empty()) {
    const std::string name = platform::Utf16To8(c.GetName());
    if (!controls.contains(name)) c.Describe(controls[name]);
  }
  if (const auto* box = dynamic_cast<const CContainerUI*>(&c))
    for (int i = 0; i < box->GetCount(); ++i) Describe(*box->GetItemAt(i), controls);
}

// The commands that the description asks for at the opening of windows of a
// class: "ui": {"commands_at_open": {"<class>": [<command>, ...]}}.
std::string CommandsAtOpen(const std::u16string& class_name) {
  const nlohmann::json& d = platform::Machine::Current().Description();
  const auto ui = d.find("ui");
  if (ui == d.end() || !ui->is_object()) return {};
  const auto at_open = ui->find("commands_at_open");
  if (at_open == ui->end() || !at_open->is_object()) return {};
  const auto list = at_open->find(platform::Utf16To8(class_name));
  if (list == at_open->end() || !list->is_array()) return {};
  std::string lines;
  for (const auto& command : *list) lines += command.dump() + "\n";
  return lines;
}

// Whether the user can act on control `c` now; else `result` says why not.
bool TakesInput(WindowCore& core, CControlUI* c, std::string& result) {
  if (c == nullptr) result = "no such control";
  else if (!c->IsShown()) result = "not shown";
  else if (!c->IsEnabled()) result = "disabled";
  else if (core.disabled > 0 || core.picker) result = "window disabled";
  else if (core.object == nullptr) result = "no window";
  else return true;
  return false;
}

std::weak_ptr<WindowCore> FindSelf(WindowCore& core) {
  for (const auto& w : core.loop->windows)
    if (auto c = w.lock(); c.get() == &core) return c;
  return {};
}

std::string ControlName(const nlohmann::json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// Applies one command line; returns "ok" or why nothing was done.
std::string Apply(WindowCore& core, const std::string& line) {
  const auto cmd = nlohmann::json::parse(line, nullptr, false);
  if (cmd.is_discarded() || !cmd.is_object()) return "not a JSON object";
  if (cmd.contains("hwnd") && (!cmd["hwnd"].is_number_unsigned() || cmd["hwnd"].get<std::uint64_t>() != HandleNumber(core.hwnd)))
    return "not this window";
  std::string result;
  if (cmd.contains("click")) return UserClick(core, core.Find(platform::Utf8To16(ControlName(cmd["click"]))));
  if (cmd.contains("tick")) {
    auto* option = dynamic_cast<COptionUI*>(core.Find(platform::Utf8To16(ControlName(cmd["tick"]))));
    if (option == nullptr) return "no such tick box";
    const bool wanted = cmd.value("selected", true);
    if (option->IsSelected() == wanted) return "unchanged";
    return UserClick(core, option);
  }
  if (cmd.contains("type")) {
    CControlUI* c = core.Find(platform::Utf8To16(ControlName(cmd["type"])));
    if (dynamic_cast<CEditUI*>(c) == nullptr) return "no such edit box";
    if (!TakesInput(core, c, result)) return result;
    const auto text = cmd.find("text");
    c->SetText(platform::Utf8To16(text != cmd.end() && text->is_string() ? text->get<std::string>() : ""));
    return "ok";
  }
  if (cmd.contains("close")) return SystemClose(core);
  if (cmd.contains("show")) {
    if (!cmd["show"].is_number_integer()) return "show needs a number";
    ApplyShow(core, cmd["show"].get<int>());
    return "ok";
  }
  if (cmd.contains("pick_folder")) {
    if (!core.picker || core.picker->answered) return "no folder picker open";
    const auto& v = cmd["pick_folder"];
    if (!v.is_null() && !v.is_string()) return "pick_folder needs a path or null";
    core.picker->answered = true;
    if (v.is_string()) core.picker->answer = platform::Utf8To16(v.get<std::string>());
    return "ok";
  }
  return "unknown command";
}

}  // namespace

std::string UserClick(WindowCore& core, CControlUI* c) {
  std::string result;
  if (!TakesInput(core, c, result)) return result;
  Notification n{"click", c, 0};
  core.object->Notify(n);
  // The box flips after the window heard the click.
  if (auto* option = dynamic_cast<COptionUI*>(c)) option->Selected(!option->IsSelected());
  return "ok";
}

std::string SystemClose(WindowCore& core) {
  // The system's close command: the window hears of it, then ends with code 0.
  if (core.disabled > 0 || core.picker) return "window disabled";
  if (core.closed) return "ok";
  if (core.object != nullptr) core.object->OnSystemClose();
  if (!core.closed) {
    core.closed = true;
    core.close_code = 0;
  }
  core.Changed();
  return "ok";
}

std::filesystem::path UiFolder() { return platform::Machine::Current().Root() / "ui"; }

void OpenChannel(WindowCore& core) {
  std::error_code ec;
  std::filesystem::create_directories(UiFolder(), ec);
  const std::string base = std::to_string(::getpid()) + "-" + FileSafe(core.class_name);
  core.state_file = UiFolder() / (base + ".json");
  core.command_file = UiFolder() / (base + ".commands");
  // A window of the class that came before in this process leaves its
  // commands behind: the channel starts over, without them even when the
  // new one cannot be written.
  if (!platform::ReplaceFileWhole(core.command_file, CommandsAtOpen(core.class_name)))
    ::unlink(core.command_file.c_str());
  core.command_offset = 0;
}

namespace {

// A window's picture is encoded at most this often; changes in between are
// drawn into one picture when the time comes (FlushPicture).
constexpr auto kPictureInterval = std::chrono::milliseconds(100);

std::filesystem::path PictureFile(const WindowCore& core) {
  std::filesystem::path p = core.state_file;
  return p.replace_extension(".png");
}

// Draws what changed and replaces the picture file; the picture then shows
// the state numbered `core.seq`.
void WritePicture(WindowCore& core) {
  core.picture_pending = false;
  core.picture_written = std::chrono::steady_clock::now();
  cairo_surface_t* frame = UpdateFrame(core);
  if (frame == nullptr) return;
  const std::string png = EncodePng(frame);
  // A picture that could not be written whole leaves the last one in place,
  // and the state says which state that one shows.
  if (png.empty() || !platform::ReplaceFileWhole(PictureFile(core), png)) return;
  core.picture_seq = core.seq;
}

void WriteState(WindowCore& core) {
  nlohmann::json j;
  j["pid"] = ::getpid();
  j["hwnd"] = HandleNumber(core.hwnd);
  j["class"] = platform::Utf16To8(core.class_name);
  j["title"] = platform::Utf16To8(core.title);
  j["state"] = core.destroyed ? "closed" : "open";
  j["close_code"] = core.closed ? nlohmann::json(static_cast<std::int32_t>(core.close_code)) : nlohmann::json();
  j["visible"] = core.visible;
  j["minimized"] = core.minimized;
  j["enabled"] = core.disabled == 0 && !core.picker;
  j["modal"] = core.modal;
  j["owner"] = HandleNumber(core.owner);
  j["icon"] = core.icon ? nlohmann::json(*core.icon) : nlohmann::json();
  j["centered"] = core.centered;
  j["size"] = {core.width, core.height};
  j["style"] = core.style;
  j["ex_style"] = core.ex_style;
  j["seq"] = core.seq;
  j["picture"] = {{"file", PictureFile(core).filename().string()}, {"seq", core.picture_seq}};
  nlohmann::json controls = nlohmann::json::object();
  if (core.root) Describe(*core.root, controls);
  j["controls"] = std::move(controls);
  nlohmann::json timers = nlohmann::json::array();
  for (const Timer& t : core.timers)
    timers.push_back({{"control", platform::Utf16To8(t.control->GetName())}, {"id", t.id}, {"period_ms", t.period_ms}});
  j["timers"] = std::move(timers);
  j["folder_picker"] = core.picker && !core.picker->answered
                           ? nlohmann::json{{"title", platform::Utf16To8(core.picker->title)}, {"flags", core.picker->flags}}
                           : nlohmann::json();
  nlohmann::json results = nlohmann::json::object();
  for (const auto& [n, result] : core.command_results) results[std::to_string(n)] = result;
  j["commands"] = {{"read", core.commands_read}, {"results", std::move(results)}, {"waiting", core.waiting_commands}};
  // Readers see the old state or the new one, never half of one.
  platform::ReplaceFileWhole(core.state_file, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace

void Publish(WindowCore& core) {
  if (core.state_file.empty()) return;
  Layout(core);
  ++core.seq;
  // The picture goes first, so a state that says its picture is current finds it so.
  if (core.destroyed || std::chrono::steady_clock::now() - core.picture_written >= kPictureInterval) WritePicture(core);
  else core.picture_pending = true;
  WriteState(core);
  core.dirty = false;
}

std::optional<std::chrono::steady_clock::time_point> PictureDue(const WindowCore& core) {
  if (!core.picture_pending) return std::nullopt;
  return core.picture_written + kPictureInterval;
}

void FlushPicture(WindowCore& core) {
  if (!core.picture_pending || core.state_file.empty()) return;
  if (std::chrono::steady_clock::now() < core.picture_written + kPictureInterval) return;
  WritePicture(core);
  WriteState(core);  // the same state, now with its picture
}

namespace {

// A channel is read a piece at a time, and no more than a few pieces in one
// pass of the loop (the next pass comes at once), so a huge file neither
// fills the memory nor holds the window. Commands are short lines: a longer
// line is refused without keeping its bytes, and the rest of it is only
// looked through for its end, more of it in a pass than of lines.
constexpr std::size_t kCommandPiece = 64 * 1024;
constexpr std::size_t kCommandBytesPerPass = 16 * kCommandPiece;
constexpr std::size_t kMaxCommandLine = 64 * 1024;
constexpr std::size_t kSkippedBytesPerPass = 16u << 20;
// The lines carried out in one pass: then the display's input is handled and
// the state published, so a burst of lines does not make the window deaf,
// and every result is published (a state holds the last 64).
constexpr std::size_t kCommandLinesPerPass = 64;

// Splits fresh text of the channel into whole lines; a line still being
// written waits in `command_partial`.
void TakeLines(WindowCore& core, std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view part = text.substr(0, end);
    if (!core.command_overlong && core.command_partial.size() + part.size() > kMaxCommandLine) {
      core.command_overlong = true;
      std::string().swap(core.command_partial);
    }
    if (!core.command_overlong) core.command_partial.append(part);
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
    if (core.command_overlong) core.command_lines.emplace_back(std::nullopt);
    else if (!core.command_partial.empty()) core.command_lines.emplace_back(std::move(core.command_partial));
    core.command_partial.clear();
    core.command_overlong = false;
  }
}

// Carries out the lines taken so far, in order, while `budget` lasts.
void RunLines(WindowCore& core, std::size_t& budget) {
  for (; !core.command_lines.empty() && budget > 0; --budget) {
    const std::optional<std::string> line = std::move(core.command_lines.front());
    core.command_lines.pop_front();
    const std::uint64_t number = ++core.commands_read;
    core.Changed();
    // A click may open a modal window whose loop reads on: everything above is
    // taken before the command runs (and published there, MarkCommandsWaiting).
    core.loop->executing.emplace_back(FindSelf(core), number);
    const std::string result = line ? Apply(core, *line) : "line too long";
    core.loop->executing.pop_back();
    std::erase(core.waiting_commands, number);
    core.command_results.emplace_back(number, result);
    while (core.command_results.size() > 64) core.command_results.pop_front();
    core.Changed();
    if (core.destroyed) Publish(core);
  }
}

}  // namespace

void PollCommands(WindowCore& core) {
  if (core.command_file.empty()) return;
  std::string odd;
  const auto channel = platform::RegularFile::Open(core.command_file, O_RDONLY, &odd);
  if (odd != core.command_fault) {  // said once for each new thing in the channel's place
    if (!odd.empty())
      platform::RecordCall("dui.commands " + core.command_file.filename().string() + ": " + odd + ", not read");
    core.command_fault = odd;
  }
  std::size_t lines = kCommandLinesPerPass, bytes = kCommandBytesPerPass, skipped = kSkippedBytesPerPass;
  for (;;) {
    RunLines(core, lines);
    if (!core.command_lines.empty()) {  // the rest in the next pass, after the display's input
      Poke(*core.loop);
      return;
    }
    if (!channel) return;
    if (core.command_overlong) {
      // On to the end of the line too long to keep; the read below takes it.
      const platform::ByteSearch search = channel.Find('\n', core.command_offset, skipped);
      core.command_offset += search.before;
      skipped -= search.before;
      if (!search.found) {
        if (skipped == 0 && channel.Size() > core.command_offset) Poke(*core.loop);
        return;  // else the line goes on past the end of the file, for now
      }
    }
    if (bytes == 0) {
      if (channel.Size() > core.command_offset) Poke(*core.loop);
      return;
    }
    const std::string piece = channel.ReadAt(core.command_offset, std::min(kCommandPiece, bytes));
    if (piece.empty()) return;
    core.command_offset += piece.size();
    bytes -= piece.size();
    TakeLines(core, piece);
  }
}

void MarkCommandsWaiting(ThreadLoop& loop) {
  for (const auto& [window, number] : loop.executing) {
    auto core = window.lock();
    if (!core || core->destroyed) continue;
    core->waiting_commands.push_back(number);
    core->Changed();
    Publish(*core);
  }
}

win::BOOL ApplyShow(WindowCore& core, int show) {
  const win::BOOL was_visible = core.visible ? win::TRUE : win::FALSE;
  switch (show) {
    case win::SW_HIDE: core.visible = false; break;
    case win::SW_MINIMIZE:
    case win::SW_SHOWMINIMIZED:
      core.visible = true;
      core.minimized = true;
      break;
    default:  // SW_SHOWNORMAL, SW_SHOW, SW_RESTORE, ...
      core.visible = true;
      core.minimized = false;
      break;
  }
  core.Changed();
  return was_visible;
}

}  // namespace dui::detail
