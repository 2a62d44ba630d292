/*
 * Builds one event's packet when constructed and sends it on each DoRequest call, reporting every
 * outcome back to the transport through RequestSucceed or RequestFailed. Requests must be owned by
 * std::shared_ptr, since DoRequest and ParseResponse call shared_from_this.
 */
#include "kestor_sdk/src/report/kestor_request.h"

#include "kestor_sdk/src/report/packet/make_packet.h"
#include "kestor_sdk/src/report/packet/parse_response.h"
#include "kestor_sdk/src/report/tcp_uploader.h"
#include "kestor_sdk/src/report/transport_mgr.h"
#include "kestor_sdk/src/report/utils/kestorutils.h"

KestorRequest::KestorRequest(std::string code, ReportParams event_params, std::int32_t upload_type)
    : event_code(std::move(code)), params(std::move(event_params)) {
  if (upload_type == 1) {
    uploader = std::make_shared<TcpUploader>();
  } else {
    uploader = std::make_shared<HttpUploader>();
  }
  BuildBody();
}

void KestorRequest::BuildBody() {
  // Each try starts from an empty frame, so a failed MakePacket leaves nothing behind in
  // packet_body.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string frame;
    if (MakePacket(event_code, params, &frame)) {
      packet_body = std::move(frame);
      return;
    }
  }
  packet_body.clear();
}

void KestorRequest::DoRequest(TransportMgr& transport) {
  // Counted before any check, so attempts on a packetless request and failed uploads are counted
  // too.
  ++report_count;
  const auto self = shared_from_this();
  if (packet_body.empty()) {
    utils::LogRequest("Run_Request: [valid]", self);
    transport.RequestFailed(self);
    return;
  }
  utils::LogRequest("Run_Request", self);
  std::string reply;
  // Time-outs are fetched on every attempt, so a change in the transport applies from the next
  // try.
  uploader->set_timeouts(transport.CurrentUploadTimeouts());
  if (!uploader->Upload(transport.ServerHost(), transport.ServerPort(), packet_body, &reply)) {
    utils::LogRequest("DoRequest_Failed", self);
    transport.RequestFailed(self);
    return;
  }
  if (ParseResponse(reply)) {
    transport.RequestSucceed(self);
  } else {
    transport.RequestFailed(self);
  }
}

bool KestorRequest::ParseResponse(const std::string& reply) {
  // An empty reply, or one that does not decode, is treated as delivered, so neither makes the
  // request fail.
  if (reply.empty()) {
    utils::LogRequest("Reponse_Empty_As_Success", shared_from_this());
    return true;
  }
  if (const auto socket = ParseSocketResponse(reply.data(), reply.size())) {
    if (const auto response = ParseResponsePackage(socket->body)) return response->result != -1;
  }
  utils::LogRequest("Reponse_Parse_Failed_As_Success", shared_from_this());
  return true;
}
