/*
 * Holds the UI kit's process-wide set-up in one KitState that is made on first use and never
 * destroyed. Each setter stores its value under the state's mutex and then records the call in the
 * calls log.
 */
#include "platform/ui_kit.h"

#include <mutex>

#include "platform/dui/skin_zip.h"
#include "platform/internal/utf.h"
#include "platform/trace.h"

namespace dui {
namespace {

struct KitState {
  std::mutex mutex;
  win::HINSTANCE instance = nullptr;
  std::u16string resource_path;
  ResourceType type = ResourceType::kFile;
  // Starts as an empty SkinZip, so GetSkinZip has a zip to return before SetResourceZip is ever
  // called.
  std::shared_ptr<const SkinZip> zip = std::make_shared<SkinZip>();
};

KitState& State() {
  static auto* s = new KitState;  // never destroyed
  return *s;
}

}  // namespace

void PaintManager::SetInstance(win::HINSTANCE instance) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().instance = instance;
  platform::RecordCall("dui.SetInstance");
}

win::HINSTANCE PaintManager::GetInstance() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().instance;
}

void PaintManager::SetResourcePath(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().resource_path = path;
  platform::RecordCall("dui.SetResourcePath " + platform::Utf16To8(path));
}

const std::u16string& PaintManager::GetResourcePath() { return State().resource_path; }

void PaintManager::SetResourceType(ResourceType type) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().type = type;
  platform::RecordCall("dui.SetResourceType " + std::to_string(static_cast<int>(type)));
}

ResourceType PaintManager::GetResourceType() { return State().type; }

void PaintManager::SetResourceZip(const void* data, std::size_t size, const std::u16string& /*password*/) {
  const auto* p = static_cast<const unsigned char*>(data);
  // Copies the caller's bytes and builds the zip before taking the lock. Readers still holding the
  // previous shared_ptr keep that zip alive after the swap.
  auto zip = std::make_shared<const SkinZip>(std::vector<unsigned char>(p, p + size));
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().zip = std::move(zip);
  }
  platform::RecordCall("dui.SetResourceZip " + std::to_string(size));
}

std::shared_ptr<const SkinZip> PaintManager::GetSkinZip() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().zip;
}

}  // namespace dui
