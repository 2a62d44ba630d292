// One libcurl easy handle, cleaned up with its last owner.
#pragma once

typedef void CURL;

namespace segdl {

class ScopedCurl {
 public:
  ScopedCurl();
  ~ScopedCurl();
  ScopedCurl(const ScopedCurl&) = delete;
  ScopedCurl& operator=(const ScopedCurl&) = delete;
  // Nothing when libcurl could not make a handle.
  CURL* get() const { return curl_; }

 private:
  CURL* curl_;
};

}  // namespace segdl
