// Files of the skin zip that the kit was given (PaintManager::SetResourceZip).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace dui {

// The bytes of the entry `name` ("kelvar_install_ui.xml", "img/a.png"; "/" and
// "\" alike, letters compared without regard to case). False with a reason
// when the zip cannot be read or holds no such file.
bool ReadZipEntry(const std::vector<unsigned char>& zip, std::string_view name, std::string& bytes,
                  std::string& error);

}  // namespace dui
