/*
 * Runs espeak-ng and sox as child processes and hands their audio back as mono 32-bit float
 * samples. The programs exchange files in a temporary directory made per call, and read_floats
 * loads the last of them, so it must run before that directory object goes out of scope. A
 * non-zero exit code yields an empty vector, with no reason attached.
 */
#include "speech_audio.hpp"

#include <cstring>
#include <fstream>
#include <iterator>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::test {
namespace {

// The file has no header, so its length alone gives the sample count; a trailing partial sample is
// dropped, as 10 bytes give 2 samples.
std::vector<float> read_floats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// sox applies format options to the file name that follows them, so the path must stay last.
std::vector<std::string> raw_float_output(const std::filesystem::path& path, std::uint32_t rate) {
  return {"-t", "f32", "-e", "floating-point", "-c", "1", "-r", std::to_string(rate), path.string()};
}

}  // namespace

std::vector<float> spoken(const std::string& text, std::uint32_t rate) {
  TempDir dir("tolvek-speech");
  const auto wav = dir / "speech.wav";
  const auto raw = dir / "speech.f32";
  if (run_process({"espeak-ng", "-v", "en-us", "-w", wav.string(), text}).exit_code != 0) return {};
  std::vector<std::string> sox = {"sox", wav.string()};
  for (auto& arg : raw_float_output(raw, rate)) sox.push_back(arg);
  if (run_process(sox).exit_code != 0) return {};
  return read_floats(raw);
}

std::vector<float> synthesised(const std::vector<std::string>& effects, std::uint32_t rate) {
  TempDir dir("tolvek-speech");
  const auto raw = dir / "signal.f32";
  std::vector<std::string> sox = {"sox", "-n"};
  for (auto& arg : raw_float_output(raw, rate)) sox.push_back(arg);
  // sox reads effects after the output file, so they are appended last.
  sox.insert(sox.end(), effects.begin(), effects.end());
  if (run_process(sox).exit_code != 0) return {};
  return read_floats(raw);
}

std::vector<float> sox_resampled(const std::vector<float>& samples, std::uint32_t from, std::uint32_t to,
                                 const std::vector<std::string>& effects) {
  TempDir dir("tolvek-speech");
  const auto in = dir / "in.f32";
  const auto out = dir / "out.f32";
  {
    // The inner scope closes the stream, flushing the samples to disk before sox opens the file.
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }
  std::vector<std::string> sox = {"sox", "-t", "f32", "-e", "floating-point", "-c", "1", "-r", std::to_string(from), in.string()};
  for (auto& arg : raw_float_output(out, to)) sox.push_back(arg);
  sox.insert(sox.end(), effects.begin(), effects.end());
  if (run_process(sox).exit_code != 0) return {};
  return read_floats(out);
}

}  // namespace tolvek::test
