/*
 * Applies the downloader's shared libcurl transport settings through CurlSetter, which logs each
 * option that fails, and builds the header list for a request.
 */
#include "downloader/curl_setup.h"

#include "downloader/digests.h"
#include "platform/network.h"

namespace segdl {

void set_transport(CurlSetter& set, const std::string& url, const Options& options, const char* proxy_call) {
  platform::ConfigureCurl(set.curl());
  set(CURLOPT_PROTOCOLS_STR, "http,https", "curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, \"http,https\")");
  const bool secure = to_lower_ascii(url.substr(0, 8)) == "https://";
  set(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https",
      "curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols)");
  set(CURLOPT_MAXREDIRS, options.timings.max_redirects, "curl_easy_setopt(curl, CURLOPT_MAXREDIRS, max_redirects)");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1),
      "curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1)");
  if (!options.proxy.empty())
    set(CURLOPT_PROXY, options.proxy.c_str(), proxy_call);
}

curl_slist* header_list(const std::map<std::string, std::string>& headers) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    const std::string line = name + ": " + value;
    // If an append fails, the list built so far is kept, that one header is dropped, and the
    // remaining headers are still appended.
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  }
  return list;
}

}  // namespace segdl
