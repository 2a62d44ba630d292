#include "platform/network.h"

#include <curl/curl.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/machine.h"

namespace platform {
namespace {

constexpr const char* kSystemCaDir = "/etc/ssl/certs";

const nlohmann::json* Network(const char* key) {
  const auto& d = Machine::Current().Description();
  if (!d.contains("network") || !d["network"].is_object() || !d["network"].contains(key)) return nullptr;
  return &d["network"][key];
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct CaCache {
  std::mutex mutex;
  const Machine* machine = nullptr;
  std::string pem;
};

CaCache& Cache() {
  static auto* c = new CaCache;  // never destroyed
  return *c;
}

void Refresh(CaCache& c) {
  const Machine* m = &Machine::Current();
  if (c.machine == m) return;
  c.machine = m;
  c.pem.clear();
  for (const char* bundle : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
    c.pem = ReadFile(bundle);
    if (!c.pem.empty()) break;
  }
  if (const std::string extra = ExtraCaFile(); !extra.empty()) c.pem += "\n" + ReadFile(extra);
}

// Lists handed to libcurl must outlive the handles; one per machine is kept.
curl_slist* ConnectToList() {
  static std::mutex mutex;
  static auto* lists = new std::map<const Machine*, curl_slist*>;
  std::lock_guard<std::mutex> lock(mutex);
  const Machine* m = &Machine::Current();
  auto it = lists->find(m);
  if (it != lists->end()) return it->second;
  curl_slist* list = nullptr;
  for (const auto& e : ConnectToEntries()) list = curl_slist_append(list, e.c_str());
  (*lists)[m] = list;
  return list;
}

}  // namespace

Endpoint ResolveEndpoint(const std::string& host, std::uint16_t port) {
  if (const auto* hosts = Network("hosts"); hosts != nullptr && hosts->is_object()) {
    const std::string key = host + ":" + std::to_string(port);
    if (hosts->contains(key) && (*hosts)[key].is_string()) {
      const std::string to = (*hosts)[key].get<std::string>();
      const auto colon = to.rfind(':');
      if (colon != std::string::npos) {
        try {
          return {to.substr(0, colon), static_cast<std::uint16_t>(std::stoul(to.substr(colon + 1)))};
        } catch (...) {
        }
      }
    }
  }
  return {host, port};
}

std::vector<std::string> ConnectToEntries() {
  std::vector<std::string> out;
  if (const auto* hosts = Network("hosts"); hosts != nullptr && hosts->is_object()) {
    for (const auto& [from, to] : hosts->items())
      if (to.is_string()) out.push_back(from + ":" + to.get<std::string>());
  }
  return out;
}

const std::string& TrustedCaPem() {
  CaCache& c = Cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  Refresh(c);
  return c.pem;
}

std::string ExtraCaFile() {
  const auto* extra = Network("ca_file");
  return extra != nullptr && extra->is_string() ? extra->get<std::string>() : std::string();
}

void ConfigureCurl(CURL* handle) {
  // Handles run with NOSIGNAL, so libcurl does not mask SIGPIPE itself; a peer
  // that closes a connection must fail the write, as Winsock does, not end the process.
  static std::once_flag no_broken_pipe_signal;
  std::call_once(no_broken_pipe_signal, [] { std::signal(SIGPIPE, SIG_IGN); });
  curl_easy_setopt(handle, CURLOPT_CONNECT_TO, ConnectToList());
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // The system store is a hashed folder, so a handle loads only the CA it
  // meets instead of parsing the whole bundle; the machine's extra CA file
  // is read beside it.
  const std::string extra = ExtraCaFile();
  curl_easy_setopt(handle, CURLOPT_CAINFO, extra.empty() ? nullptr : extra.c_str());
  static const bool has_system_dir = std::filesystem::is_directory(kSystemCaDir);
  curl_easy_setopt(handle, CURLOPT_CAPATH, has_system_dir ? kSystemCaDir : nullptr);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");  // never a proxy from the host's environment
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
}

}  // namespace platform
