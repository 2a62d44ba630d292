// A process that sends one analytics packet to a report server on loopback,
// as a fresh process of the installer would: its own session key, made from
// the settings given here on the machine KELVARS_MACHINE names.
//   report_packet_client --port N --event CODE [--app-key K] [--public-key FILE]
//                        [--default-key TEXT] [--default-wrapped TEXT] [--param k=v]...
// Prints "key: <session key text>" and "reply: empty|result N|undecodable".
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "kestor_sdk/src/report/crypto/transport_key.h"
#include "kestor_sdk/src/report/packet/make_packet.h"
#include "kestor_sdk/src/report/packet/parse_response.h"
#include "kestor_sdk/src/report/report_settings.h"
#include "tests/report/tcp_exchange.h"

int main(int argc, char** argv) {
  ReportSettings settings;
  PacketParams params;
  std::string event;
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i], value = argv[i + 1];
    if (opt == "--port") {
      port = std::atoi(value.c_str());
    } else if (opt == "--event") {
      event = value;
    } else if (opt == "--app-key") {
      settings.app_key = value;
    } else if (opt == "--public-key") {
      std::ifstream in(value, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      settings.server_public_key_pem = text.str();
    } else if (opt == "--default-key") {
      settings.default_session_key_text = value;
    } else if (opt == "--default-wrapped") {
      settings.default_wrapped_session_key_text = value;
    } else if (opt == "--param") {
      const auto eq = value.find('=');
      params[value.substr(0, eq)] = eq == std::string::npos ? "" : value.substr(eq + 1);
    } else {
      std::cerr << "unknown option " << opt << "\n";
      return 3;
    }
  }
  if (!SetReportSettings(settings)) {
    std::cerr << "settings refused\n";
    return 3;
  }
  std::string frame;
  if (!MakePacket(event, params, &frame)) {
    std::cout << "no packet" << std::endl;
    return 1;
  }
  std::cout << "key: " << TransportKey().key_text << std::endl;
  const auto reply = report_test::TcpExchange(static_cast<std::uint16_t>(port), frame);
  if (!reply) {
    std::cout << "no exchange" << std::endl;
    return 2;
  }
  if (reply->empty()) {
    std::cout << "reply: empty" << std::endl;
    return 0;
  }
  const auto socket = ParseSocketResponse(reply->data(), reply->size());
  const auto response = socket ? ParseResponsePackage(socket->body) : std::nullopt;
  if (!response) {
    std::cout << "reply: undecodable" << std::endl;
  } else {
    std::cout << "reply: result " << response->result << std::endl;
  }
  return 0;
}
