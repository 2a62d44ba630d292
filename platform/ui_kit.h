// The UI kit's process-wide set-up: the module its resources come from, where
// its skin files are and the skin zip it reads them from. The kit keeps its
// own copy of the zip. Each call is recorded in the machine's calls log.
// The windows and controls of the kit are in dui/window.h and dui/controls.h.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "platform/dui/window.h"
#include "platform/win/types.h"

namespace dui {

class SkinZip;

// Where the kit's skin files come from: loose files in the resource path, a
// zip file there, the module's resources, or a zip held in memory
// (SetResourceZip). The number is what the kit's callers pass.
enum class ResourceType { kFile = 1, kZip = 2, kResource = 3, kZipResource = 4 };

class PaintManager {
 public:
  static void SetInstance(win::HINSTANCE instance);
  static win::HINSTANCE GetInstance();
  static void SetResourcePath(const std::u16string& path);
  static const std::u16string& GetResourcePath();
  static void SetResourceType(ResourceType type);
  static ResourceType GetResourceType();
  // `password` empty: the zip is not encrypted. The zip's directory is read here, once.
  static void SetResourceZip(const void* data, std::size_t size, const std::u16string& password = u"");
  // The zip last handed over (dui/skin_zip.h); an empty one before that.
  static std::shared_ptr<const SkinZip> GetSkinZip();
};

}  // namespace dui
