// Starts up the way the installer does (log, product paths, GlobalConfig::Init)
// and prints what the configuration fields hold, as one JSON line. Copies of
// it carry appended configurations, so it reads its own file as the installer does.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/product_paths.h"
#include "platform/process_start.h"
#include "src/global_config.h"

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  Logger::Instance().Init("kelvars_install");
  ProductPaths::Instance().Init(u"Kelvars");
  GlobalConfig& c = GlobalConfig::Instance();
  c.Init();
  const nlohmann::json fields = {
      {"channel_id", c.channel_id},     {"build_id", c.build_id},
      {"app_type", c.app_type},         {"install_priority", c.install_priority.load()},
      {"app_id", c.app_id},             {"app_param", c.app_param},
      {"display_name", c.display_name}, {"install_source", c.install_source},
  };
  std::puts(fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return 0;
}
