// HTTP/1.1 response heads and bodies as the WinHTTP layer reads them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::winhttp {

struct ResponseHead {
  std::string raw;  // status line and header lines as received, each ended by CRLF, and the empty line
  int status = 0;
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> headers;  // names as received

  // The first header of that name (case ignored).
  std::optional<std::string> Header(const std::string& name) const;
};

// A length in decimal digits, blanks around it allowed; at most 19 digits, so it fits.
std::optional<std::uint64_t> ParseLength(const std::string& text);

// Parses a head that ends with CRLF CRLF (or LF LF); false when it is not HTTP.
bool ParseResponseHead(const std::string& text, ResponseHead& head);

// Decodes a response body from the bytes of the connection: by its length,
// in chunks, or up to the close.
class BodyDecoder {
 public:
  enum class Mode { kNone, kLength, kChunked, kUntilClose };
  enum class Status { kMore, kDone, kBad };

  BodyDecoder() = default;
  BodyDecoder(Mode mode, std::uint64_t length) : mode_(mode), remaining_(length) {}

  // Feeds connection bytes; decoded body bytes are appended to `out`.
  Status Feed(const char* data, std::size_t size, std::string& out);
  // The connection closed: whether the body is complete then.
  bool CompleteAtClose() const { return mode_ == Mode::kUntilClose || done_; }
  bool Done() const { return done_ || mode_ == Mode::kNone || (mode_ == Mode::kLength && remaining_ == 0); }
  // Bytes that came after the end of the body.
  std::size_t Surplus() const { return surplus_; }

 private:
  enum class ChunkState { kSize, kSizeExt, kSizeLf, kData, kDataCr, kDataLf, kTrailer, kTrailerLf };
  Mode mode_ = Mode::kNone;
  std::uint64_t remaining_ = 0;
  ChunkState chunk_state_ = ChunkState::kSize;
  std::uint64_t chunk_size_ = 0;
  int size_digits_ = 0;
  bool trailer_line_empty_ = true;
  bool done_ = false;
  std::size_t surplus_ = 0;
};

// The body framing of a response to a request with the given verb.
BodyDecoder DecoderFor(const ResponseHead& head, const std::string& verb, bool& bad);

}  // namespace platform::winhttp
