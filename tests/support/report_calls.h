// The analytics client's calls as the machine's calls log records them until
// the client is built: "not built yet: KestorClient::<call> key=value ...".
#pragma once
#include <map>
#include <string>
#include <vector>

namespace testing_support {

using Fields = std::map<std::string, std::string>;

struct ReportedEvent {
  std::string code;
  Fields fields;
};

// "k1=v1 k2=v 2 k3=" -> {k1: v1, k2: "v 2", k3: ""}: a word that does not
// start with a lower-case key and "=" belongs to the value before it.
Fields ParseFields(const std::string& text);

// The events reported through KestorClient::Report, in order (pid 0: every process).
std::vector<ReportedEvent> ReportedEvents(unsigned pid = 0);
// How many events of `code` carry all of `with`'s fields.
std::size_t CountEvents(const std::string& code, const Fields& with = {}, unsigned pid = 0);
// The fields of the last call of `call` ("set_common_params", "InitSDK"); empty when none.
Fields ClientCallFields(const std::string& call, unsigned pid = 0);
// Whether the client was called with `call` at all.
bool ClientCalled(const std::string& call, unsigned pid = 0);

}  // namespace testing_support
