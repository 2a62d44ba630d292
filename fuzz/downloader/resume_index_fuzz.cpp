// The resume-index reader on any bytes: it must refuse or accept, never crash,
// and what it accepts must write back to an index it reads the same way.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "downloader/resume_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  segdl::IndexRecord record;
  std::string error;
  if (segdl::parse_index(bytes, record, error) != segdl::SUCCESSED) return 0;
  segdl::slices_cover_file(record);
  const std::string again = segdl::dump_index(record);
  segdl::IndexRecord back;
  if (segdl::parse_index(again, back, error) != segdl::SUCCESSED) std::abort();
  if (back.slices.size() != record.slices.size() || back.file_size != record.file_size ||
      back.update_time != record.update_time)
    std::abort();
  return 0;
}
