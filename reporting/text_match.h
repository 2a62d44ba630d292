// Case-insensitive search in ASCII texts, the same whatever the process locale.
#pragma once
#include <string_view>

// Whether `text` contains `pattern`, ASCII letters compared without case.
bool ContainsNoCase(std::string_view text, std::string_view pattern);
