// Runs the device-identifier client from wherever this program lies, as the
// installer does, and prints {"first": <code>, "second": <code>, "id": "..."}.
// With --remove-between it deletes the library beside it between the calls.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/process_start.h"
#include "platform/win/environment.h"
#include "platform/win/files.h"
#include "reporting/report_params.h"
#include "reporting/tovix_client.h"

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  TovixClient& client = TovixClient::Instance();
  const int first = client.Init(param::kAnalyticsAppKey);
  if (argc > 1 && std::string(argv[1]) == "--remove-between") {
    win::WCHAR exe[win::MAX_PATH] = {};
    std::u16string path(exe, win::GetModuleFileNameW(nullptr, exe, win::MAX_PATH));
    win::DeleteFileW((path.substr(0, path.rfind(u'\\')) + u"\\tovix.dll").c_str());
  }
  const int second = client.Init(param::kAnalyticsAppKey);
  const nlohmann::json out = {{"first", first}, {"second", second}, {"id", client.GetId()}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
