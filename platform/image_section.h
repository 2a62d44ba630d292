// Data sections that an executable marks read, write and shared: every process
// started from the same executable file sees the same bytes. The block is
// zero when the first such process maps it and exists while any of them runs,
// so a process that is alone starts from zeros again (also after a crash).
#pragma once
#include <cstddef>

namespace platform {

// The process's view of the named section of its own executable; mapped on
// first use and kept until the process ends. Null when it cannot be mapped.
void* SharedImageSection(const char* section_name, std::size_t size);

}  // namespace platform
