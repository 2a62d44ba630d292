/*
 * Reads the analytics client's calls back from the machine's recorded calls log. ClientLines keeps
 * the text after the prefix of each matching line. ReportedEvents takes the lines that start with
 * "Report " and splits each into an event code and its fields through ParseFields. CountEvents,
 * ClientCallFields and ClientCalled query those lines, and each query reads the log again, so it
 * also sees calls made since the last query.
 */
#include "tests/support/report_calls.h"

#include <sstream>

#include "platform/trace.h"

namespace testing_support {
namespace {

constexpr const char* kPrefix = "not built yet: KestorClient::";

// A word starts a field when it holds "=" after at least one character and everything before that
// "=" is a letter, digit or underscore: "k2=v" does, while "=v", "2" and "a-b=1" do not.
bool StartsField(const std::string& word) {
  const auto eq = word.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  for (std::size_t i = 0; i < eq; ++i) {
    const char c = word[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// The client calls of the log: the text after the prefix, without the pid.
std::vector<std::string> ClientLines(unsigned pid) {
  std::vector<std::string> out;
  for (const auto& line : platform::RecordedCalls(pid)) {
    const auto at = line.find(kPrefix);
    if (at != std::string::npos) out.push_back(line.substr(at + std::char_traits<char>::length(kPrefix)));
  }
  return out;
}

}  // namespace

Fields ParseFields(const std::string& text) {
  Fields fields;
  std::string key;
  std::size_t pos = 0;
  // The "<=" lets the last word be read, even an empty one after a trailing space. Trace of "k1=v1
  // k2=v 2": the words are k1=v1, k2=v and 2, so k2 ends as "v 2".
  while (pos <= text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(pos, end - pos);
    if (StartsField(word)) {
      const auto eq = word.find('=');
      key = word.substr(0, eq);
      fields[key] = word.substr(eq + 1);
    } else if (!key.empty()) {
      fields[key] += " " + word;
    }
    pos = end + 1;
  }
  return fields;
}

std::vector<ReportedEvent> ReportedEvents(unsigned pid) {
  std::vector<ReportedEvent> events;
  for (const auto& line : ClientLines(pid)) {
    // rfind at position 0 tests for the prefix, and substr(7) skips the seven characters of
    // "Report ".
    if (line.rfind("Report ", 0) != 0) continue;
    const std::string rest = line.substr(7);
    const auto space = rest.find(' ');
    events.push_back({rest.substr(0, space), space == std::string::npos ? Fields{} : ParseFields(rest.substr(space + 1))});
  }
  return events;
}

std::size_t CountEvents(const std::string& code, const Fields& with, unsigned pid) {
  std::size_t n = 0;
  for (const auto& e : ReportedEvents(pid)) {
    if (e.code != code) continue;
    bool all = true;
    for (const auto& [k, v] : with) {
      auto it = e.fields.find(k);
      all = all && it != e.fields.end() && it->second == v;
    }
    if (all) ++n;
  }
  return n;
}

Fields ClientCallFields(const std::string& call, unsigned pid) {
  Fields fields;
  for (const auto& line : ClientLines(pid))
    if (line == call || line.rfind(call + " ", 0) == 0) fields = ParseFields(line.substr(call.size()));
  return fields;
}

bool ClientCalled(const std::string& call, unsigned pid) {
  for (const auto& line : ClientLines(pid))
    if (line == call || line.rfind(call + " ", 0) == 0) return true;
  return false;
}

}  // namespace testing_support
