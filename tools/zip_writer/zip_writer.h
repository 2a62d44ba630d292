// Zip archives made in memory, for tests and fuzz targets that hand the UI
// kit a skin of their own.
#pragma once
#include <map>
#include <string>

namespace testing_support {

// A zip holding `files` (name -> bytes); empty when it cannot be made.
std::string MakeZip(const std::map<std::string, std::string>& files);

}  // namespace testing_support
