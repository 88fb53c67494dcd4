#include "engine/codec/ppm_compressor.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "engine/base/little_endian.h"
#include "engine/base/memory_manager.h"
#include "engine/codec/compression.h"
#include "engine/codec/ppm_allocator.h"
#include "engine/codec/ppm_model.h"
#include "engine/codec/range_coder.h"

namespace qvn {
namespace {

constexpr std::array<TQVNPPMParameters, 9> kModes = {
    {{2, 2}, {3, 3}, {4, 7}, {5, 16}, {7, 22}, {8, 25}, {10, 40}, {13, 100}, {16, 100}}};
constexpr uint32_t kMiB = 1048576;
constexpr int64_t kFirstOutput = 1 << 16;
// The decoder reads ahead of the symbols it gives; a sound block never makes
// it read more than this past the bytes the encoder wrote.
constexpr size_t kMaxOverrun = 8;

// The model and its memory are shared by every caller in the process.
struct TQVNPPMEngine {
  std::mutex Lock;
  TQVNPPMAllocator Allocator;
  std::unique_ptr<TQVNPPMModel> Model;
};

TQVNPPMEngine& Engine() {
  // The memory manager is created first, so that it outlives the model's
  // memory when the process ends.
  QVNMemoryManager();
  static TQVNPPMEngine engine;
  return engine;
}

TQVNPPMModel& StartModel(TQVNPPMEngine& E, const TQVNPPMParameters& P) {
  E.Allocator.Start(static_cast<uint32_t>(P.MemoryMiB) * kMiB);
  if (!E.Model) E.Model = std::make_unique<TQVNPPMModel>(E.Allocator);
  E.Model->Start(P.Order);
  return *E.Model;
}

}  // namespace

TQVNPPMParameters QVNPPMParametersOfMode(int Mode) { return kModes[std::clamp(Mode, 1, 9) - 1]; }

uint32_t QVNPPMInformationWord(const TQVNPPMParameters& Parameters) {
  return static_cast<uint32_t>(Parameters.Order - 1) | static_cast<uint32_t>(Parameters.MemoryMiB - 1) << 4 |
         QVNPPMVariant << 12;
}

std::vector<uint8_t> QVNPPMCompress(std::span<const uint8_t> Input, int Mode) {
  const TQVNPPMParameters parameters = QVNPPMParametersOfMode(Mode);
  std::vector<uint8_t> output;
  // Most input fits this; incompressible input makes the buffer grow.
  output.reserve(Input.size() + Input.size() / 20 + 50);
  const uint32_t word = QVNPPMInformationWord(parameters);
  for (int i = 0; i < 4; ++i) output.push_back(static_cast<uint8_t>(word >> (8 * i)));
  {
    TQVNPPMEngine& engine = Engine();
    std::lock_guard<std::mutex> guard(engine.Lock);
    TQVNPPMModel& model = StartModel(engine, parameters);
    TQVNRangeEncoder coder(output);
    for (uint8_t b : Input) model.Encode(coder, b);
    model.Encode(coder, TQVNPPMModel::KEndMarker);
    coder.Flush();
  }
  if (output.size() <= 4) throw EQVNCompressionError("PPM Compression error");
  return output;
}

std::vector<uint8_t> QVNPPMDecompress(std::span<const uint8_t> Input, int64_t OutSize) {
  if (OutSize <= 0) throw EQVNCompressionError("PPM DecpmpressBuf: OutSize must be set");
  if (Input.size() < 4) throw EQVNCompressionError("PPM Decompression error");
  const uint32_t word = GetLE<uint32_t>(Input.data());
  const TQVNPPMParameters parameters{static_cast<int>(word & 15) + 1,
                                     static_cast<int>((word >> 4) & 255) + 1};
  if (((word >> 12) & 15) != QVNPPMVariant || parameters.Order < 2)
    throw EQVNCompressionError("PPM Decompression error");
  std::vector<uint8_t> output;
  // The size comes from the file: the buffer grows as symbols arrive, and a
  // coder that has run far past its input is decoding damage, not data.
  output.reserve(static_cast<size_t>(std::min<int64_t>(OutSize, kFirstOutput)));
  {
    TQVNPPMEngine& engine = Engine();
    std::lock_guard<std::mutex> guard(engine.Lock);
    TQVNPPMModel& model = StartModel(engine, parameters);
    TQVNRangeDecoder coder(Input.subspan(4));
    while (static_cast<int64_t>(output.size()) < OutSize) {
      const int symbol = model.Decode(coder);
      if (symbol == TQVNPPMModel::KEndMarker) break;
      if (coder.Overrun() > kMaxOverrun) throw EQVNCompressionError("PPM Decompression error");
      output.push_back(static_cast<uint8_t>(symbol));
    }
  }
  if (output.empty()) throw EQVNCompressionError("PPM Decompression error");
  return output;
}

}  // namespace qvn
