/*
 * Picks a proxy server for a target host from a proxy list after checking the host against a
 * bypass list, and pulls a fixed answer out of the simplest kind of proxy auto-config script.
 * PickProxy splits both lists with SplitList, checks the bypass entries through Glob, and turns
 * the chosen entry into host and port with ParseServer. ConstantPacAnswer accepts only a
 * FindProxyForURL body that returns one quoted literal. FirstPacProxy then reduces that answer to
 * its first entry.
 */
#include "platform/winhttp/proxy.h"

#include <cctype>
#include <vector>

namespace platform::winhttp {
namespace {

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Semicolons and whitespace both separate entries, and empty pieces are dropped, so "a;; b" yields
// "a" and "b".
std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ';' || std::isspace(static_cast<unsigned char>(c))) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::optional<ProxyServer> ParseServer(std::string entry) {
  if (auto p = entry.find("://"); p != std::string::npos) entry = entry.substr(p + 3);
  while (!entry.empty() && entry.back() == '/') entry.pop_back();
  if (entry.empty()) return std::nullopt;
  ProxyServer s;
  const auto colon = entry.rfind(':');
  // A ']' after the last colon means that colon belongs to a bracketed IPv6 literal with no port,
  // so "[::1]" is not read as having port "1]".
  if (colon != std::string::npos && entry.find(']', colon) == std::string::npos) {
    const std::string port = entry.substr(colon + 1);
    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned long v = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v == 0 || v > 65535) return std::nullopt;
    s.port = static_cast<std::uint16_t>(v);
    entry = entry.substr(0, colon);
  }
  if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
  if (entry.empty()) return std::nullopt;
  s.host = entry;
  return s;
}

// "*" matches any run of characters; the comparison ignores case.
bool Glob(const std::string& pattern, const std::string& text) {
  // Matches with backtracking. `star` remembers the position of the last '*' in the pattern and
  // `mark` the text position where that star began matching; on a mismatch the star takes one more
  // text character and matching resumes. Characters are compared exactly; Bypassed lowercases both
  // sides before calling.
  std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars match the empty rest, so "a*" matches "a".
  return p == pattern.size();
}

bool Bypassed(const std::string& bypass, const std::string& host) {
  const std::string h = Lower(host);
  for (const auto& raw : SplitList(bypass)) {
    const std::string entry = Lower(raw);
    if (entry == "<local>") {
      if (h.find('.') == std::string::npos) return true;
      continue;
    }
    if (Glob(entry, h)) return true;
  }
  return false;
}

}  // namespace

// The bypass list is checked first, so a bypassed host gets no proxy at all. An entry of the
// requested scheme returns at once, even when it fails to parse. Entries of other schemes, such as
// "ftp=f:21", are skipped. For example, "http=a:1;https=b:2" with `secure` set gives b:2.
std::optional<ProxyServer> PickProxy(const std::string& list, const std::string& bypass, bool secure,
                                     const std::string& target_host) {
  if (Bypassed(bypass, target_host)) return std::nullopt;
  std::optional<ProxyServer> any;
  for (const auto& entry : SplitList(list)) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) {
      // Only a bare entry that parses is kept. If the first bare entry is malformed, the next bare
      // entry gets its turn.
      if (!any) any = ParseServer(entry);
      continue;
    }
    const std::string scheme = Lower(entry.substr(0, eq));
    if (scheme == (secure ? "https" : "http")) return ParseServer(entry.substr(eq + 1));
  }
  return any;
}

// Looks only at the first '{' after the function name. For example, `function FindProxyForURL(u,
// h) { return "PROXY p:8080"; }` yields "PROXY p:8080". A body with any other statement yields
// nothing.
std::optional<std::string> ConstantPacAnswer(const std::string& script) {
  const auto fn = script.find("FindProxyForURL");
  if (fn == std::string::npos) return std::nullopt;
  const auto open = script.find('{', fn);
  if (open == std::string::npos) return std::nullopt;
  // The body must be exactly: return "<text>"[;]
  std::size_t i = open + 1;
  auto skip = [&] {
    while (i < script.size() && std::isspace(static_cast<unsigned char>(script[i]))) ++i;
  };
  skip();
  if (script.compare(i, 6, "return") != 0) return std::nullopt;
  i += 6;
  skip();
  if (i >= script.size() || (script[i] != '"' && script[i] != '\'')) return std::nullopt;
  const char quote = script[i++];
  const auto close = script.find(quote, i);
  if (close == std::string::npos) return std::nullopt;
  std::string answer = script.substr(i, close - i);
  // Quoted text containing a backslash is refused rather than unescaped.
  if (answer.find('\\') != std::string::npos) return std::nullopt;
  i = close + 1;
  skip();
  if (i < script.size() && script[i] == ';') ++i;
  skip();
  if (i >= script.size() || script[i] != '}') return std::nullopt;
  return answer;
}

// Only the text before the first ';' counts. The keyword is matched without regard to case, but
// the server text keeps its own case. "PROXY h:1; DIRECT" gives "h:1", while "SOCKS h:1" gives
// nothing.
std::optional<std::string> FirstPacProxy(const std::string& answer) {
  const auto semi = answer.find(';');
  const std::string first = Trim(answer.substr(0, semi));
  const std::string lower = Lower(first);
  if (lower == "direct") return std::string();
  for (const char* kind : {"proxy ", "http "}) {
    if (lower.rfind(kind, 0) == 0) {
      std::string server = Trim(first.substr(std::string(kind).size()));
      if (!server.empty()) return server;
    }
  }
  return std::nullopt;
}

}  // namespace platform::winhttp
