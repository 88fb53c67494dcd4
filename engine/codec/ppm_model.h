#pragma once
// The PPMd variant G model (PPMII): a tree of contexts up to MaxOrder symbols
// long, each with its symbols and their frequencies, linked to its suffix (the
// context one symbol shorter). A symbol is coded in the longest context that
// has it, after escapes out of the longer ones; symbols already seen in an
// escaped context are masked in the shorter ones.
//
//  - Contexts with one symbol ("binary contexts") code hit or escape with an
//    adaptive probability chosen by the symbol's frequency and a few bits of
//    history (BinSumm), seeded from the variant's sixteen initial estimates.
//  - Contexts reached after an escape estimate their escape frequency through
//    secondary escape estimation (SEE) by the number of symbols left, the
//    suffix's size and the frequency total.
//  - A symbol new to a context inherits a frequency from what the shorter
//    context knows about it (information inheritance).
//  - Frequencies are halved once one passes 124; when the memory is used up the
//    model starts over.
//
// Layout in the allocator's memory (offsets; 0 is null):
//   state    6 bytes: Symbol, Freq, Successor (context, or text position while
//                     the context after it is not built yet)
//   context 12 bytes: NumStats (16 bit), SummFreq (16 bit), Stats (32 bit),
//                     Suffix (32 bit); with one symbol the state itself is held
//                     in bytes 2..7 in place of SummFreq and Stats.

#include <array>
#include <cstdint>

#include "engine/codec/ppm_allocator.h"
#include "engine/codec/range_coder.h"

namespace qvn {

class TQVNPPMModel {
 public:
  static constexpr int KMaxOrder = 64;
  static constexpr int KEndMarker = -1;

  explicit TQVNPPMModel(TQVNPPMAllocator& Allocator);
  TQVNPPMModel(const TQVNPPMModel&) = delete;
  TQVNPPMModel& operator=(const TQVNPPMModel&) = delete;

  // Starts an empty model of MaxOrder (2 to KMaxOrder) in the allocator's memory.
  void Start(int MaxOrder);

  // Codes Symbol (0 to 255, or KEndMarker).
  void Encode(TQVNRangeEncoder& Coder, int Symbol);
  // The next symbol, or KEndMarker.
  int Decode(TQVNRangeDecoder& Coder);

 private:
  // One secondary escape estimator: a running sum of escape frequencies kept
  // with Shift fractional bits.
  struct TSee {
    uint16_t Summ = 0;
    uint8_t Shift = 0;
    uint8_t Count = 0;
    uint32_t Mean();
    void Update();
  };

  // State and context fields.
  uint8_t& Sym(uint32_t S) { return FBase[S]; }
  uint8_t& Freq(uint32_t S) { return FBase[S + 1]; }
  uint32_t Successor(uint32_t S) const { return Get32(S + 2); }
  void SetSuccessor(uint32_t S, uint32_t V) { Set32(S + 2, V); }
  uint16_t NumStats(uint32_t C) const { return Get16(C); }
  void SetNumStats(uint32_t C, uint32_t V) { Set16(C, static_cast<uint16_t>(V)); }
  uint16_t SummFreq(uint32_t C) const { return Get16(C + 2); }
  void SetSummFreq(uint32_t C, uint32_t V) { Set16(C + 2, static_cast<uint16_t>(V)); }
  uint32_t Stats(uint32_t C) const { return Get32(C + 4); }
  void SetStats(uint32_t C, uint32_t V) { Set32(C + 4, V); }
  uint32_t Suffix(uint32_t C) const { return Get32(C + 8); }
  void SetSuffix(uint32_t C, uint32_t V) { Set32(C + 8, V); }
  static uint32_t OneState(uint32_t C) { return C + 2; }
  static uint32_t StateAt(uint32_t Stats, uint32_t I) { return Stats + 6 * I; }

  uint16_t Get16(uint32_t Offset) const;
  uint32_t Get32(uint32_t Offset) const;
  void Set16(uint32_t Offset, uint16_t V);
  void Set32(uint32_t Offset, uint32_t V);
  void SwapStates(uint32_t A, uint32_t B);
  void CopyState(uint32_t To, uint32_t From);
  bool IsContext(uint32_t Successor) const { return Successor >= FAllocator.UnitsStart(); }

  void Restart();
  void ClearMask();
  uint32_t FindState(uint32_t Context, uint8_t Symbol);

  uint16_t& BinProbability();
  TSee* MakeEscFreq(uint32_t Diff, uint32_t& EscFreq);

  void FoundFirst(uint32_t S);
  void FoundInFirstContext(uint32_t S);
  void FoundAfterEscape(uint32_t S);
  void BinaryHit(uint16_t& Probability);
  void BinaryEscape(uint16_t& Probability);
  void MaskContext(uint32_t Context);
  bool DescendToUnmaskedSuffix();
  void AfterSymbol();
  void Rescale();
  uint32_t CreateSuccessors(bool Skip, uint32_t P1);
  void UpdateModel();
  bool AddSymbolToContexts(uint32_t Successor, uint8_t Symbol, uint8_t FoundFreq);

  TQVNPPMAllocator& FAllocator;
  uint8_t* FBase = nullptr;
  uint32_t FText = 0;  // next free text position

  uint32_t FMinContext = 0;
  uint32_t FMaxContext = 0;
  uint32_t FFoundState = 0;
  int FMaxOrder = 0;
  int FOrderFall = 0;
  int FRunLength = 0;
  int FInitRL = 0;
  uint32_t FNumMasked = 0;
  uint32_t FInitEsc = 0;
  uint8_t FEscCount = 0;
  uint8_t FPrevSuccess = 0;
  uint8_t FHiBitsFlag = 0;
  uint8_t FPrevSymbol = 0;

  std::array<uint8_t, 256> FCharMask{};
  std::array<uint8_t, 256> FNS2Indx{};
  std::array<uint8_t, 256> FNS2BSIndx{};
  std::array<uint8_t, 256> FHB2Flag{};
  std::array<std::array<uint16_t, 64>, 128> FBinSumm{};
  std::array<std::array<TSee, 16>, 25> FSee{};
  TSee FDummySee;
};

}  // namespace qvn
