// MakePacket for a typical usage event (40 parameters) against the same packet
// made with OpenSSL's EVP AES-128-CBC and zlib's gzip, measured in one run.
//   packet_bench [seconds per measurement, default 1]
// Prints packets per second of both, the ratio of their times, and where the
// time goes (own AES against EVP, the gzip helper against plain zlib).
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "kestor_sdk/src/report/crypto/aes128.h"
#include "kestor_sdk/src/report/crypto/gzip.h"
#include "kestor_sdk/src/report/crypto/transport_key.h"
#include "kestor_sdk/src/report/packet/make_packet.h"

namespace {

// 28 named parameters shaped like a usage event, padded with filler entries to 40.
PacketParams TypicalEvent() {
  PacketParams p = {
      {"A1", "23.1.8.0"},
      {"A3", "3f9c2e1a7b6d4c08e5f1a2b3c4d5e6f7"},
      {"appid", "com.example.game"},
      {"apptype", "1"},
      {"build_id", "20231108"},
      {"card", "install_start"},
      {"channel_id", "3000"},
      {"cpu", "Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz"},
      {"cpu_cores", "16"},
      {"display", "2560x1440@144"},
      {"element", "btn_install"},
      {"event_time", "1700000000123"},
      {"gpu", "NVIDIA GeForce RTX 3070"},
      {"gpu_driver", "31.0.15.3623"},
      {"hyperv", "0"},
      {"installer_version", "23.1.8.0"},
      {"locale", "en-US"},
      {"log_id", "5A1C0E4B-93D2-4F61-8B0A-7C3E2D1F0A9B"},
      {"memory", "34359738368"},
      {"opengl_renderer", "NVIDIA GeForce RTX 3070/PCIe/SSE2"},
      {"opengl_vendor", "NVIDIA Corporation"},
      {"opengl_version", "4.6.0 NVIDIA 536.23"},
      {"os", "Windows 10 Pro 22H2 19045.3570"},
      {"page", "main"},
      {"report_count", "0"},
      {"seq", "12"},
      {"session", "8D0F3B2A-11C4-4E7B-9A65-2F0D1C3B4A59"},
      {"vt", "1"},
  };
  // Adds extra_0 and onward until there are 40 entries; with 28 named entries that is extra_0 to
  // extra_11, where extra_1 is "value=7919&x".
  for (int i = 0; p.size() < 40; ++i) p["extra_" + std::to_string(i)] = "value=" + std::to_string(i * 7919) + "&x";
  return p;
}

// Runs `fn` for about `seconds`; gives the mean time per call in microseconds.
double MeasureMicros(double seconds, const std::function<void()>& fn) {
  using clock = std::chrono::steady_clock;
  // Warm-up calls are not timed, so first-use costs stay out of the mean.
  for (int i = 0; i < 50; ++i) fn();  // warm-up
  long calls = 0;
  const auto start = clock::now();
  auto now = start;
  do {
    // Batches of 100 mean the clock is read once per 100 calls. The total is a multiple of 100,
    // and at least 100 even when seconds is 0.
    for (int i = 0; i < 100; ++i) fn();
    calls += 100;
    now = clock::now();
  } while (std::chrono::duration<double>(now - start).count() < seconds);
  // Mean microseconds per call; for example, 1 s over 20000 calls gives 50 us.
  return std::chrono::duration<double, std::micro>(now - start).count() / static_cast<double>(calls);
}

std::string ZlibGzip(const std::string& in) {
  z_stream z{};
  // windowBits 31 is 15 plus 16, which asks zlib for a gzip wrapper instead of a zlib one.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // deflateBound sizes the output so a single Z_FINISH call can hold all of it; the string is then
  // cut to total_out.
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string EvpEncrypt(const std::string& key, const std::string& in) {
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The same 16 key bytes are passed as both key and IV, as in the own AES call in main, which
  // passes kb twice.
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, k);
  // Padding adds up to one 16-byte block, so in.size()+16 always holds the ciphertext.
  std::string out(in.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  EVP_EncryptUpdate(ctx, o, &n1, reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  EVP_EncryptFinal_ex(ctx, o + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

// The same packet through EVP and zlib: same encoding, same frame.
bool PeerPacket(const PacketParams& params, std::string* frame) {
  std::string clear;
  // A fixed app key and timestamp make every call encode the same content.
  if (!BuildRequestPackage("BENCHAPPKEY00001", "install_start", params, 1700000000, &clear)) return false;
  const TransportKeyBlock& key = TransportKey();
  common::SocketRequestPackage package;
  if (!BuildSocketRequest(key.wrapped_key_text, EvpEncrypt(key.key_text, ZlibGzip(clear)), &package)) return false;
  return FrameSocketRequest(package, frame);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const PacketParams params = TypicalEvent();
  std::string frame;
  // Both packets must build before anything is timed. Afterwards frame holds PeerPacket's frame,
  // whose size is printed.
  if (!MakePacket("install_start", params, &frame) || !PeerPacket(params, &frame)) {
    std::fprintf(stderr, "packet_bench: a packet could not be built\n");
    return 1;
  }
  std::string clear;
  BuildRequestPackage("BENCHAPPKEY00001", "install_start", params, 1700000000, &clear);
  const std::string gz = ZlibGzip(clear);
  // Pads gz to a whole block the way EVP does: 100 bytes gets 12 bytes of value 12, giving 112. An
  // exact multiple gets a full 16-byte block, so the own AES call encrypts the same length as EVP.
  std::string padded = gz + std::string(16 - gz.size() % 16, static_cast<char>(16 - gz.size() % 16));
  const std::string key = TransportKey().key_text;

  const double own = MeasureMicros(seconds, [&] { MakePacket("install_start", params, &frame); });
  const double peer = MeasureMicros(seconds, [&] { PeerPacket(params, &frame); });
  // The part measurements each run for a quarter of the time.
  const double encode = MeasureMicros(seconds / 4, [&] {
    BuildRequestPackage("BENCHAPPKEY00001", "install_start", params, 1700000000, &clear);
  });
  const double own_gzip = MeasureMicros(seconds / 4, [&] {
    TagBuffer out;
    GzipCompress(clear.data(), clear.size(), &out);
  });
  const double zlib_gzip = MeasureMicros(seconds / 4, [&] { ZlibGzip(clear); });
  // Key expansion is inside each call, just as EvpEncrypt sets up its context every call. padded
  // is copied because the CBC call encrypts in place.
  const double own_aes = MeasureMicros(seconds / 4, [&] {
    std::string buf = padded;
    Aes128Key k;
    const auto* kb = reinterpret_cast<const std::uint8_t*>(key.data());
    Aes128ExpandKey(kb, &k);
    Aes128CbcEncrypt(k, kb, reinterpret_cast<std::uint8_t*>(buf.data()), buf.size());
  });
  const double evp_aes = MeasureMicros(seconds / 4, [&] { EvpEncrypt(key, gz); });

  std::printf("typical event: %zu parameters, %zu bytes clear, %zu bytes gzip, %zu bytes frame\n", params.size(),
              clear.size(), gz.size(), frame.size());
  std::printf("MakePacket:                     %9.0f packets/s  %7.1f us/packet\n", 1e6 / own, own);
  std::printf("OpenSSL EVP AES + zlib gzip:    %9.0f packets/s  %7.1f us/packet\n", 1e6 / peer, peer);
  // Ratio of mean times per packet; above 1 means MakePacket is slower than the zlib and EVP
  // version.
  std::printf("ratio (MakePacket time / peer): %9.2f   (target: at most 2.00; MakePacket under 100 us)\n",
              own / peer);
  std::printf("  encoding the request package:          %7.1f us\n", encode);
  std::printf("  gzip helper %7.1f us, plain zlib     %7.1f us\n", own_gzip, zlib_gzip);
  std::printf("  own AES-128-CBC %7.2f us, EVP        %7.2f us  (%zu bytes)\n", own_aes, evp_aes, padded.size());
  return 0;
}
