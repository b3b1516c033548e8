#pragma once
// WAV files of any shape for the demo recording checks: the header fields are given, the samples
// are written as the format says (16-bit signed, 8-bit unsigned or 32-bit float).

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/base64.hpp"

namespace tolvek::voice::test {

struct WavShape {
  std::uint32_t rate = 16000;
  std::uint16_t channels = 1;
  std::uint16_t bits = 16;
  std::uint16_t format = 1;  // 1 PCM, 3 float
};

inline void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
inline void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The data chunk's bytes for the samples (each repeated for every channel).
inline std::string sample_bytes(const std::vector<std::int16_t>& samples, const WavShape& shape) {
  std::string data;
  for (std::int16_t s : samples)
    for (std::uint16_t c = 0; c < shape.channels; ++c) {
      if (shape.bits == 8) {
        data.push_back(static_cast<char>((s >> 8) + 128));
      } else if (shape.format == 3) {
        put_u32(data, std::bit_cast<std::uint32_t>(static_cast<float>(s) / 32768.0f));
      } else {
        put_u16(data, static_cast<std::uint16_t>(s));
      }
    }
  return data;
}

// "fmt " then "data", with `before_data` chunks (already framed) between them.
inline std::string wav_file(const std::vector<std::int16_t>& samples, WavShape shape = {},
                            const std::string& before_data = {}) {
  const std::string data = sample_bytes(samples, shape);
  const std::uint16_t align = static_cast<std::uint16_t>(shape.channels * ((shape.bits + 7) / 8));
  std::string body = "WAVE";
  body += "fmt ";
  put_u32(body, 16);
  put_u16(body, shape.format);
  put_u16(body, shape.channels);
  put_u32(body, shape.rate);
  put_u32(body, shape.rate * align);
  put_u16(body, align);
  put_u16(body, shape.bits);
  body += before_data;
  body += "data";
  put_u32(body, static_cast<std::uint32_t>(data.size()));
  body += data;
  std::string out = "RIFF";
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

// `count` samples of a 440 Hz tone at a third of full scale.
inline std::vector<std::int16_t> tone(std::size_t count, std::uint32_t rate = 16000) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<std::int16_t>(10000 * std::sin(6.283185307179586 * 440.0 * static_cast<double>(i) / rate));
  return out;
}

inline std::string base64_of(const std::string& bytes) { return base::base64_encode(base::as_bytes(bytes)); }

}  // namespace tolvek::voice::test
