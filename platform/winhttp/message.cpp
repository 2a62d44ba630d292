/*
 * Parses the head of an HTTP/1.x response and decodes the body that follows it. ParseResponseHead
 * splits the head into the status and the headers. DecoderFor then chooses how the body ends, from
 * the verb, the status, Transfer-Encoding and Content-Length. BodyDecoder::Feed is called with
 * each piece of received bytes in turn: it appends body bytes to out, answers kMore, kDone or
 * kBad, and records in surplus_ how many bytes of the piece lie past the body. In chunked mode,
 * decoding is a byte-by-byte state machine whose state carries over between calls, so a size line
 * or a CRLF may be split across pieces.
 */
#include "platform/winhttp/message.h"

#include <cctype>

namespace platform::winhttp {
namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Returns -1 for a character that is not a hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::uint64_t> ParseLength(const std::string& text) {
  const std::string v = Trim(text);
  // At most 19 digits, so n * 10 cannot overflow 64 bits. Signs and inner spaces are rejected; "
  // 42 " gives 42.
  if (v.empty() || v.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The first header with a matching name, in any case, wins.
std::optional<std::string> ResponseHead::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (EqualNoCase(k, name)) return v;
  return std::nullopt;
}

bool ParseResponseHead(const std::string& text, ResponseHead& head) {
  // The head is reset first, so a failed parse leaves it empty.
  head = ResponseHead{};
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto lf = text.find('\n', pos);
    // A line without a final LF fails the parse. Bytes after the blank line are ignored.
    if (lf == std::string::npos) return false;
    std::string line = text.substr(pos, lf - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = lf + 1;
    if (line.empty()) break;
    lines.push_back(line);
  }
  if (lines.empty()) return false;
  const std::string& status = lines[0];
  // Only "HTTP/1." followed by one character is checked, then a space, three digits, and either
  // the end of the line or a space. "HTTP/1.1 200 OK" gives 200 and "OK"; "HTTP/1.1 204" gives 204
  // and an empty status text.
  if (status.size() < 12 || status.compare(0, 7, "HTTP/1.") != 0 || status[8] != ' ') return false;
  for (int i = 9; i < 12; ++i)
    if (!std::isdigit(static_cast<unsigned char>(status[static_cast<std::size_t>(i)]))) return false;
  if (status.size() > 12 && status[12] != ' ') return false;
  head.status = std::stoi(status.substr(9, 3));
  head.status_text = status.size() > 13 ? status.substr(13) : std::string();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    // A header line with no colon, or with an empty name, fails the whole head.
    if (colon == std::string::npos || colon == 0) return false;
    head.headers.emplace_back(lines[i].substr(0, colon), Trim(lines[i].substr(colon + 1)));
  }
  head.raw.clear();
  // Rebuilt with CRLF line ends, whether or not the lines had a CR.
  for (const auto& l : lines) head.raw += l + "\r\n";
  head.raw += "\r\n";
  return true;
}

BodyDecoder DecoderFor(const ResponseHead& head, const std::string& verb, bool& bad) {
  bad = false;
  if (verb == "HEAD" || head.status == 204 || head.status == 304 || (head.status >= 100 && head.status < 200))
    return BodyDecoder(BodyDecoder::Mode::kNone, 0);
  if (auto te = head.Header("Transfer-Encoding")) {
    std::string lower;
    for (char c : *te) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Matching is by substring in any case, and chunked takes precedence over Content-Length.
    if (lower.find("chunked") != std::string::npos) return BodyDecoder(BodyDecoder::Mode::kChunked, 0);
  }
  // Every Content-Length line must give the same length: with differing ones
  // the body's end is unknown, and taking one of them would cut or overrun it.
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : head.headers) {
    if (!EqualNoCase(name, "Content-Length")) continue;
    const auto n = ParseLength(value);
    if (!n || (length && *length != *n)) {
      bad = true;
      // bad is set and an empty decoder is returned; repeated equal lengths, such as two lines of
      // "5", are accepted.
      return {};
    }
    length = n;
  }
  if (length) return BodyDecoder(BodyDecoder::Mode::kLength, *length);
  return BodyDecoder(BodyDecoder::Mode::kUntilClose, 0);
}

BodyDecoder::Status BodyDecoder::Feed(const char* data, std::size_t size, std::string& out) {
  // Reset on each call, so it describes only the latest piece.
  surplus_ = 0;
  switch (mode_) {
    case Mode::kNone:
      surplus_ = size;
      return Status::kDone;
    case Mode::kUntilClose:
      out.append(data, size);
      // Never done: the body ends only when the connection closes.
      return Status::kMore;
    case Mode::kLength: {
      const std::size_t take = remaining_ < size ? static_cast<std::size_t>(remaining_) : size;
      out.append(data, take);
      remaining_ -= take;
      // For example, with 10 bytes left and a 16-byte piece, 10 are taken, the surplus is 6 and
      // the result is kDone.
      surplus_ = size - take;
      return remaining_ == 0 ? Status::kDone : Status::kMore;
    }
    case Mode::kChunked:
      break;
  }
  std::size_t i = 0;
  while (i < size && !done_) {
    const char c = data[i];
    switch (chunk_state_) {
      case ChunkState::kSize: {
        const int h = HexValue(c);
        if (h >= 0) {
          // More than 15 hex digits is rejected, so chunk_size_ stays below 2^60 and multiplying
          // by 16 cannot overflow.
          if (++size_digits_ > 15) return Status::kBad;
          chunk_size_ = chunk_size_ * 16 + static_cast<std::uint64_t>(h);
          ++i;
        } else if (size_digits_ == 0) {
          return Status::kBad;
        } else if (c == ';' || c == ' ' || c == '\t') {
          chunk_state_ = ChunkState::kSizeExt;
          ++i;
        } else if (c == '\r') {
          chunk_state_ = ChunkState::kSizeLf;
          ++i;
        } else if (c == '\n') {
          // A bare LF is left unconsumed; kSizeLf consumes it, so lines ending in only LF are
          // accepted.
          chunk_state_ = ChunkState::kSizeLf;
        } else {
          return Status::kBad;
        }
        break;
      }
      case ChunkState::kSizeExt:
        if (c == '\r' || c == '\n') chunk_state_ = ChunkState::kSizeLf;
        if (c != '\n') ++i;
        break;
      case ChunkState::kSizeLf:
        if (c != '\n') return Status::kBad;
        ++i;
        // The digit count is reset for the next size line; a size of 0 starts the trailer section.
        size_digits_ = 0;
        if (chunk_size_ == 0) {
          chunk_state_ = ChunkState::kTrailer;
          trailer_line_empty_ = true;
        } else {
          chunk_state_ = ChunkState::kData;
        }
        break;
      case ChunkState::kData: {
        const std::size_t avail = size - i;
        const std::size_t take = chunk_size_ < avail ? static_cast<std::size_t>(chunk_size_) : avail;
        out.append(data + i, take);
        i += take;
        chunk_size_ -= take;
        // A chunk's data may span several calls; chunk_size_ carries what is left of it.
        if (chunk_size_ == 0) chunk_state_ = ChunkState::kDataCr;
        break;
      }
      case ChunkState::kDataCr:
        if (c == '\r') {
          chunk_state_ = ChunkState::kDataLf;
          ++i;
        } else if (c == '\n') {
          chunk_state_ = ChunkState::kDataLf;
        } else {
          return Status::kBad;
        }
        break;
      case ChunkState::kDataLf:
        if (c != '\n') return Status::kBad;
        ++i;
        chunk_state_ = ChunkState::kSize;
        break;
      case ChunkState::kTrailer:
        if (c == '\r') {
          chunk_state_ = ChunkState::kTrailerLf;
        } else if (c == '\n') {
          chunk_state_ = ChunkState::kTrailerLf;
          // The LF is left in place and the loop reruns in kTrailerLf on the same byte. A CR does
          // not mark the line as non-empty.
          continue;
        } else {
          trailer_line_empty_ = false;
        }
        ++i;
        break;
      case ChunkState::kTrailerLf:
        if (c != '\n') return Status::kBad;
        ++i;
        if (trailer_line_empty_) {
          // An empty trailer line ends the body; once done_ is set, any later call reports its
          // whole piece as surplus and returns kDone.
          done_ = true;
        } else {
          chunk_state_ = ChunkState::kTrailer;
          trailer_line_empty_ = true;
        }
        break;
    }
  }
  surplus_ = size - i;
  return done_ ? Status::kDone : Status::kMore;
}

}  // namespace platform::winhttp
