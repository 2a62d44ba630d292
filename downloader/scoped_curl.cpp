/*
 * Owns one libcurl easy handle, made at construction and cleaned up at destruction.
 */
#include "downloader/scoped_curl.h"

#include <curl/curl.h>

namespace segdl {

ScopedCurl::ScopedCurl() : curl_(curl_easy_init()) {}

ScopedCurl::~ScopedCurl() {
  if (curl_ != nullptr) curl_easy_cleanup(curl_);
}

}  // namespace segdl
