// Every diagnostic line of the downloader goes through write_log.
#pragma once
#include "downloader/options.h"

namespace segdl {

// printf-style; the text keeps the format's line end. Does nothing without a log function.
void write_log(LogFunctor log, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace segdl
