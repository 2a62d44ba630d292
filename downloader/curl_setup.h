// Setting libcurl options with the downloader's failure lines, and the
// transport settings every handle of the downloader shares.
#pragma once
#include <curl/curl.h>

#include <map>
#include <string>

#include "downloader/options.h"
#include "downloader/write_log.h"

namespace segdl {

// set(option, value, "curl_easy_setopt(...)") logs "<text> failed, return: %ld.\n" on failure.
class CurlSetter {
 public:
  CurlSetter(CURL* curl, const LogFunctor& log) : curl_(curl), log_(log) {}
  template <typename T>
  void operator()(CURLoption option, T value, const char* call) {
    const CURLcode code = curl_easy_setopt(curl_, option, value);
    if (code != CURLE_OK) write_log(log_, "%s failed, return: %ld.\n", call, static_cast<long>(code));
  }
  CURL* curl() const { return curl_; }

 private:
  CURL* curl_;
  const LogFunctor& log_;
};

// The machine's name table and trusted CAs with verification on, HTTP(S)
// only, HTTP/1.1, a bounded redirect chain that stays on HTTPS when it starts
// there, and the explicit proxy when one is set.
void set_transport(CurlSetter& set, const std::string& url, const Options& options, const char* proxy_call);
// One "Name: value" entry per header, in key order.
curl_slist* header_list(const std::map<std::string, std::string>& headers);

}  // namespace segdl
