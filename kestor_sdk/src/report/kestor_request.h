// One event on its way to the report server: its parameters, its packet and
// its upload bookkeeping, sent by its uploader on a pool thread
// (KestorRequest::DoRequest), which reports the outcome to the transport.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "kestor_sdk/src/report/kestor_client.h"

class TransportMgr;

// The time-outs of one TCP upload.
struct UploadTimeouts {
  std::int32_t connect_us = 3000000;
  std::int32_t receive_ms = 3000;
};

class KestorUploader {
 public:
  virtual ~KestorUploader() = default;
  // True when the packet was sent and the reply was read to its end.
  virtual bool Upload(const std::string& host, std::int32_t port, const std::string& packet, std::string* reply) = 0;
  // The time-outs of the next upload; the transport sets them before each attempt.
  void set_timeouts(const UploadTimeouts& timeouts) { timeouts_ = timeouts; }

 protected:
  UploadTimeouts timeouts_;
};

// Sends nothing: every attempt fails.
class HttpUploader : public KestorUploader {
 public:
  bool Upload(const std::string&, std::int32_t, const std::string&, std::string*) override { return false; }
};

class KestorRequest : public std::enable_shared_from_this<KestorRequest> {
 public:
  // Upload type 1 selects the TCP uploader, anything else the HTTP one.
  // Builds the packet at once.
  KestorRequest(std::string code, ReportParams event_params, std::int32_t upload_type);

  std::int64_t row_id = 0;        // its row in the request store; 0 until stored
  std::int64_t event_time = 0;    // milliseconds since 1970-01-01 UTC
  std::uint32_t report_count = 0;  // upload attempts started so far
  std::int32_t priority = 0;
  std::string event_code;
  std::string packet_body;  // empty when no packet could be built
  ReportParams params;
  std::shared_ptr<KestorUploader> uploader;

  // MakePacket up to 3 times; empty after three failures.
  void BuildBody();
  // One upload attempt; ends with the transport's RequestSucceed or RequestFailed.
  void DoRequest(TransportMgr& transport);
  // Only a reply that decodes and carries the result -1 is a failure.
  bool ParseResponse(const std::string& reply);
};
