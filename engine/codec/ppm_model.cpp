/*
 * Implements the adaptive context model that QVNPPMCompress drives. Contexts and 6-byte states
 * (frequency in byte 1) live inside the allocator's block and are addressed by offset through the
 * Get and Set helpers; a context holds either one inline state or an offset to an array of states
 * kept roughly in descending frequency. Encode and Decode take identical steps: they try the
 * current context, and on an escape they mask its symbols and descend to shorter suffixes. This
 * keeps the decoder's model equal to the encoder's. AfterSymbol then moves to the next context,
 * and UpdateModel grows the tree; when memory or the text area runs out, both sides restart the
 * model at the same symbol.
 */
#include "engine/codec/ppm_model.h"

#include <algorithm>
#include <cstring>

namespace qvn {
namespace {

// A state whose frequency passes this triggers Rescale of its context.
constexpr uint32_t kMaxFreq = 124;
constexpr int kPeriodBits = 7;
constexpr int kTotBits = 14;
constexpr uint32_t kInterval = 1u << kPeriodBits;
// Binary contexts code against a fixed 14-bit total: a hit is [0, probability) of 16384 and the
// escape is the rest.
constexpr uint32_t kBinScale = 1u << kTotBits;

// The variant's initial escape estimates of binary contexts, one per
// combination of the previous symbol's success, the suffix's size class and
// the high bits of the previous symbol.
constexpr uint16_t kInitBinEsc[16] = {15581, 7999,  22975, 18675, 24571, 21829, 25553, 23965,
                                      25761, 23228, 26162, 24657, 26870, 21659, 27594, 15024};
// Initial escape of a context that leaves the binary state, by its last binary probability.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Rounded Summ / 128, e.g. Summ 8594 gives (8594 + 32) >> 7 = 67.
constexpr uint32_t GetMean(uint32_t Summ) { return (Summ + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

// Answers Summ >> Shift and takes that much out of Summ, so Summ tracks a running total; 1 is
// answered instead of 0, so an escape always gets some room. E.g. Summ 40 and Shift 3 answer 5 and
// leave 35.
uint32_t TQVNPPMModel::TSee::Mean() {
  const uint32_t r = Summ >> Shift;
  Summ = static_cast<uint16_t>(Summ - r);
  return r + (r == 0);
}

// Doubling Summ together with raising Shift keeps Summ >> Shift the same, so the mean is unchanged
// while adaptation slows; the next period lasts 3 << old Shift updates, and growth stops at Shift
// 7.
void TQVNPPMModel::TSee::Update() {
  if (Shift < kPeriodBits && --Count == 0) {
    Summ = static_cast<uint16_t>(Summ + Summ);
    Count = static_cast<uint8_t>(3u << Shift++);
  }
}

TQVNPPMModel::TQVNPPMModel(TQVNPPMAllocator& Allocator) : FAllocator(Allocator) {
  // Size class of a suffix, indexed by its state count - 1: 1 state gives 0, 2 give 2, 3..11 give
  // 4, more give 6.
  FNS2BSIndx[0] = 0;
  FNS2BSIndx[1] = 2;
  for (int i = 2; i < 11; ++i) FNS2BSIndx[i] = 4;
  for (int i = 11; i < 256; ++i) FNS2BSIndx[i] = 6;
  int i = 0;
  // Maps a number of unmasked states to a SEE row: 0, 1 and 2 map to themselves, then runs of
  // growing length share a row, e.g. 3 to 3, 4 and 5 to 4, 6 to 8 to 5.
  for (; i < 3; ++i) FNS2Indx[i] = static_cast<uint8_t>(i);
  for (int m = i, k = 1, step = 1; i < 256; ++i) {
    FNS2Indx[i] = static_cast<uint8_t>(m);
    if (--k == 0) {
      k = ++step;
      ++m;
    }
  }
  // Symbols 0x40 and up carry flag 0x08, which is added into binary and SEE columns.
  for (int s = 0; s < 256; ++s) FHB2Flag[s] = s < 0x40 ? 0 : 0x08;
  // With Shift at kPeriodBits, Update never changes this entry.
  FDummySee.Shift = kPeriodBits;
}

// memcpy is used because states sit at offsets that need not be aligned for 16- or 32-bit access.
uint16_t TQVNPPMModel::Get16(uint32_t Offset) const {
  uint16_t v;
  std::memcpy(&v, FBase + Offset, sizeof v);
  return v;
}
uint32_t TQVNPPMModel::Get32(uint32_t Offset) const {
  uint32_t v;
  std::memcpy(&v, FBase + Offset, sizeof v);
  return v;
}
void TQVNPPMModel::Set16(uint32_t Offset, uint16_t V) { std::memcpy(FBase + Offset, &V, sizeof V); }
void TQVNPPMModel::Set32(uint32_t Offset, uint32_t V) { std::memcpy(FBase + Offset, &V, sizeof V); }

void TQVNPPMModel::SwapStates(uint32_t A, uint32_t B) {
  uint8_t t[6];
  std::memcpy(t, FBase + A, 6);
  std::memmove(FBase + A, FBase + B, 6);
  std::memcpy(FBase + B, t, 6);
}

void TQVNPPMModel::CopyState(uint32_t To, uint32_t From) { std::memmove(FBase + To, FBase + From, 6); }

void TQVNPPMModel::Start(int MaxOrder) {
  // The order stays within 2..KMaxOrder - 1 whatever the caller asks.
  FMaxOrder = std::clamp(MaxOrder, 2, KMaxOrder - 1);
  Restart();
}

void TQVNPPMModel::ClearMask() {
  FCharMask.fill(0);
  FEscCount = 1;
}

// Every symbol starts known to the order-0 context with frequency 1, so only
// the end marker ever escapes from it.
void TQVNPPMModel::Restart() {
  FAllocator.Reset();
  FBase = FAllocator.Base();
  FText = FAllocator.TextStart();
  ClearMask();
  FOrderFall = FMaxOrder;
  // The run length starts negative, e.g. -5 at order 4; BinProbability picks another column while
  // it is below 0.
  FRunLength = FInitRL = -std::min(FMaxOrder, 12) - 1;
  FPrevSuccess = 0;
  FHiBitsFlag = 0;
  FPrevSymbol = 0;
  FInitEsc = 0;
  FNumMasked = 0;

  // The root's 256 states fill all 128 units of one array (two per unit); the total of 257 leaves
  // one count above the symbols for the escape.
  const uint32_t root = FAllocator.AllocContext();
  const uint32_t stats = FAllocator.AllocUnits(TQVNPPMAllocator::KMaxUnits);
  SetNumStats(root, 256);
  SetSummFreq(root, 257);
  SetStats(root, stats);
  SetSuffix(root, 0);
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t s = StateAt(stats, i);
    Sym(s) = static_cast<uint8_t>(i);
    Freq(s) = 1;
    SetSuccessor(s, 0);
  }
  FMinContext = FMaxContext = root;
  FFoundState = stats;

  // Each row i starts at kBinScale - kInitBinEsc[k] / (i + 2), repeated in all four groups of 16
  // columns; rows for a more frequent single state start with a smaller escape. E.g. row 0, k 0:
  // 16384 - 15581 / 2 = 8594.
  for (uint32_t i = 0; i < FBinSumm.size(); ++i)
    for (uint32_t k = 0; k < 16; ++k)
      for (uint32_t m = 0; m < 64; m += 16)
        FBinSumm[i][k + m] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
  for (uint32_t i = 0; i < FSee.size(); ++i)
    for (TSee& see : FSee[i]) {
      // Each SEE row i starts with mean 5i + 10: Summ = (5i + 10) << 3 with Shift 3.
      see.Shift = kPeriodBits - 4;
      see.Summ = static_cast<uint16_t>((5 * i + 10) << see.Shift);
      see.Count = 4;
    }
}

// Linear search; 0 means not found, since offset 0 is never a state.
uint32_t TQVNPPMModel::FindState(uint32_t Context, uint8_t Symbol) {
  const uint32_t stats = Stats(Context);
  for (uint32_t i = 0, n = NumStats(Context); i < n; ++i)
    if (Sym(StateAt(stats, i)) == Symbol) return StateAt(stats, i);
  return 0;
}

uint16_t& TQVNPPMModel::BinProbability() {
  const uint32_t rs = OneState(FMinContext);
  const uint32_t suffix = Suffix(FMinContext);
  FHiBitsFlag = FHB2Flag[FPrevSymbol];
  // Adds the previous success (0 or 1), the suffix size class (0, 2, 4 or 6), the previous
  // symbol's flag (0 or 8), twice the state's own flag (0 or 16) and 0x20 while the run is
  // negative, so columns stay within 0..63.
  const uint32_t column = FPrevSuccess + (suffix ? FNS2BSIndx[NumStats(suffix) - 1] : 0) + FHiBitsFlag +
                          2 * FHB2Flag[Sym(rs)] + (FRunLength < 0 ? 0x20 : 0);
  // The row is the single state's frequency - 1, held inside the table.
  const uint32_t row = std::clamp<uint32_t>(Freq(rs), 1, FBinSumm.size()) - 1;
  return FBinSumm[row][column];
}

TQVNPPMModel::TSee* TQVNPPMModel::MakeEscFreq(uint32_t Diff, uint32_t& EscFreq) {
  const uint32_t ns = NumStats(FMinContext);
  const uint32_t suffix = Suffix(FMinContext);
  // The full order-0 context, or any context without a suffix, escapes with frequency 1 and an
  // entry that does not learn.
  if (ns == 256 || suffix == 0) {
    EscFreq = 1;
    return &FDummySee;
  }
  const int suffixGrowth = static_cast<int>(NumStats(suffix)) - static_cast<int>(ns);
  // The column adds 1 when fewer symbols remain unmasked than the suffix has beyond this context,
  // 2 when the total is under 11 per state, 4 when more were masked than remain, and the
  // high-symbol flag, giving 0..15.
  const uint32_t column = (static_cast<int>(Diff) < suffixGrowth) + 2 * (SummFreq(FMinContext) < 11 * ns) +
                          4 * (FNumMasked > Diff) + FHiBitsFlag;
  TSee* see = &FSee[FNS2Indx[Diff - 1]][column];
  EscFreq = see->Mean();
  return see;
}

void TQVNPPMModel::FoundFirst(uint32_t S) {
  // Success means the first state holds more than half the total, e.g. Freq 60 of SummFreq 100.
  FPrevSuccess = 2u * Freq(S) > SummFreq(FMinContext);
  FRunLength += FPrevSuccess;
  SetSummFreq(FMinContext, SummFreq(FMinContext) + 4);
  Freq(S) += 4;
  FFoundState = S;
  if (Freq(S) > kMaxFreq) Rescale();
}

// Keeps the states roughly sorted by frequency, one step per hit.
void TQVNPPMModel::FoundInFirstContext(uint32_t S) {
  FFoundState = S;
  Freq(S) += 4;
  SetSummFreq(FMinContext, SummFreq(FMinContext) + 4);
  // The hit is at a position above 0, so the state before it lies in the same array.
  const uint32_t previous = S - 6;
  if (Freq(S) > Freq(previous)) {
    SwapStates(S, previous);
    FFoundState = previous;
    if (Freq(previous) > kMaxFreq) Rescale();
  }
}

void TQVNPPMModel::FoundAfterEscape(uint32_t S) {
  FFoundState = S;
  Freq(S) += 4;
  SetSummFreq(FMinContext, SummFreq(FMinContext) + 4);
  if (Freq(S) > kMaxFreq) Rescale();
  // Masks match only the current FEscCount, so raising it unmasks every symbol at once; when it
  // comes back to 0, AfterSymbol clears the array.
  ++FEscCount;
  FRunLength = FInitRL;
}

void TQVNPPMModel::BinaryHit(uint16_t& Probability) {
  const uint32_t rs = OneState(FMinContext);
  FFoundState = rs;
  if (Freq(rs) < 128) ++Freq(rs);
  // The hit probability moves up by 128 minus its rounded 1/128 share, e.g. 8594 gains 128 - 67 =
  // 61.
  Probability = static_cast<uint16_t>(Probability + kInterval - GetMean(Probability));
  FPrevSuccess = 1;
  ++FRunLength;
}

void TQVNPPMModel::BinaryEscape(uint16_t& Probability) {
  Probability = static_cast<uint16_t>(Probability - GetMean(Probability));
  // The top four bits of the 14-bit probability (0..15) pick the escape a context will start with
  // when it gains a second state.
  FInitEsc = kExpEscape[Probability >> 10];
  FCharMask[Sym(OneState(FMinContext))] = FEscCount;
  FNumMasked = 1;
  FPrevSuccess = 0;
  FFoundState = 0;
}

void TQVNPPMModel::MaskContext(uint32_t Context) {
  const uint32_t stats = Stats(Context);
  const uint32_t n = NumStats(Context);
  for (uint32_t i = 0; i < n; ++i) FCharMask[Sym(StateAt(stats, i))] = FEscCount;
  FNumMasked = n;
  FFoundState = 0;
}

bool TQVNPPMModel::DescendToUnmaskedSuffix() {
  do {
    ++FOrderFall;
    FMinContext = Suffix(FMinContext);
    if (FMinContext == 0) return false;
  } while (NumStats(FMinContext) <= FNumMasked);
  return true;
}

void TQVNPPMModel::Encode(TQVNRangeEncoder& Coder, int Symbol) {
  if (NumStats(FMinContext) != 1) {
    const uint32_t stats = Stats(FMinContext);
    const uint32_t ns = NumStats(FMinContext);
    const uint32_t total = SummFreq(FMinContext);
    uint32_t low = 0;
    bool found = false;
    for (uint32_t i = 0; i < ns; ++i) {
      const uint32_t s = StateAt(stats, i);
      if (Sym(s) == Symbol) {
        Coder.Encode(low, Freq(s), total);
        if (i == 0)
          FoundFirst(s);
        else
          FoundInFirstContext(s);
        found = true;
        break;
      }
      low += Freq(s);
      // Passing the first state means the coded symbol was not the most probable one.
      if (i == 0) FPrevSuccess = 0;
    }
    if (!found) {
      FHiBitsFlag = FHB2Flag[FPrevSymbol];
      // The escape is everything above the last state's interval, [low, total).
      Coder.Encode(low, total - low, total);
      MaskContext(FMinContext);
    }
  } else {
    uint16_t& probability = BinProbability();
    if (Sym(OneState(FMinContext)) == Symbol) {
      Coder.EncodeShift(0, probability, kTotBits);
      BinaryHit(probability);
    } else {
      Coder.EncodeShift(probability, kBinScale - probability, kTotBits);
      BinaryEscape(probability);
    }
  }
  // After an escape, each suffix codes only its unmasked symbols, with the SEE estimate as escape
  // room.
  while (FFoundState == 0) {
    // Falling past the root is reached only for the end marker, since every byte is in the root;
    // the model is left as it is.
    if (!DescendToUnmaskedSuffix()) return;
    const uint32_t stats = Stats(FMinContext);
    const uint32_t ns = NumStats(FMinContext);
    uint32_t escFreq = 0;
    TSee* see = MakeEscFreq(ns - FNumMasked, escFreq);
    uint32_t hiCnt = 0, low = 0, target = 0;
    for (uint32_t i = 0; i < ns; ++i) {
      const uint32_t s = StateAt(stats, i);
      if (FCharMask[Sym(s)] == FEscCount) continue;
      if (Sym(s) == Symbol) {
        low = hiCnt;
        target = s;
      }
      hiCnt += Freq(s);
    }
    if (target != 0) {
      see->Update();
      Coder.Encode(low, Freq(target), hiCnt + escFreq);
      FoundAfterEscape(target);
    } else {
      Coder.Encode(hiCnt, escFreq, hiCnt + escFreq);
      // A coded escape adds its whole total to the SEE entry, raising later estimates for that row
      // and column.
      see->Summ = static_cast<uint16_t>(see->Summ + hiCnt + escFreq);
      MaskContext(FMinContext);
    }
  }
  AfterSymbol();
}

int TQVNPPMModel::Decode(TQVNRangeDecoder& Coder) {
  if (NumStats(FMinContext) != 1) {
    const uint32_t stats = Stats(FMinContext);
    const uint32_t ns = NumStats(FMinContext);
    const uint32_t total = SummFreq(FMinContext);
    // The count is located in the same intervals Encode built, so both sides update the same
    // states.
    const uint32_t count = Coder.GetFreq(total);
    uint32_t high = 0;
    bool found = false;
    for (uint32_t i = 0; i < ns; ++i) {
      const uint32_t s = StateAt(stats, i);
      if (count < high + Freq(s)) {
        Coder.Decode(high, Freq(s));
        if (i == 0)
          FoundFirst(s);
        else
          FoundInFirstContext(s);
        found = true;
        break;
      }
      high += Freq(s);
      if (i == 0) FPrevSuccess = 0;
    }
    if (!found) {
      FHiBitsFlag = FHB2Flag[FPrevSymbol];
      Coder.Decode(high, total - high);
      MaskContext(FMinContext);
    }
  } else {
    uint16_t& probability = BinProbability();
    // GetShift answers the count within 2^14, which is compared with the hit interval.
    if (Coder.GetShift(kTotBits) < probability) {
      Coder.Decode(0, probability);
      BinaryHit(probability);
    } else {
      Coder.Decode(probability, kBinScale - probability);
      BinaryEscape(probability);
    }
  }
  while (FFoundState == 0) {
    if (!DescendToUnmaskedSuffix()) return KEndMarker;
    const uint32_t stats = Stats(FMinContext);
    const uint32_t ns = NumStats(FMinContext);
    uint32_t escFreq = 0;
    TSee* see = MakeEscFreq(ns - FNumMasked, escFreq);
    // The unmasked states, gathered once for the count and the search.
    std::array<uint32_t, 256> candidates;
    uint32_t numCandidates = 0, hiCnt = 0;
    // The array bound also caps the gathering at 256 states.
    for (uint32_t i = 0; i < ns && numCandidates < candidates.size(); ++i) {
      const uint32_t s = StateAt(stats, i);
      if (FCharMask[Sym(s)] != FEscCount) {
        candidates[numCandidates++] = s;
        hiCnt += Freq(s);
      }
    }
    const uint32_t count = Coder.GetFreq(hiCnt + escFreq);
    // A count inside the unmasked total names a symbol; anything above it is the escape.
    if (count < hiCnt) {
      uint32_t low = 0, target = 0;
      for (uint32_t i = 0; i < numCandidates; ++i) {
        const uint32_t s = candidates[i];
        if (count < low + Freq(s)) {
          target = s;
          break;
        }
        low += Freq(s);
      }
      see->Update();
      Coder.Decode(low, Freq(target));
      FoundAfterEscape(target);
    } else {
      Coder.Decode(hiCnt, escFreq);
      see->Summ = static_cast<uint16_t>(see->Summ + hiCnt + escFreq);
      MaskContext(FMinContext);
    }
  }
  const int symbol = Sym(FFoundState);
  AfterSymbol();
  return symbol;
}

void TQVNPPMModel::AfterSymbol() {
  FPrevSymbol = Sym(FFoundState);
  const uint32_t successor = Successor(FFoundState);
  // A symbol found at full order whose successor is already a built context simply moves there;
  // otherwise the tree grows.
  if (FOrderFall == 0 && IsContext(successor)) {
    FMinContext = FMaxContext = successor;
  } else {
    UpdateModel();
    if (FEscCount == 0) ClearMask();
  }
}

// Halves the frequencies of the current context, keeps the states sorted and
// drops those that fall to 0 (at the longest order only, where the halving
// rounds down); the order-0 context always keeps its 256 symbols.
void TQVNPPMModel::Rescale() {
  const uint32_t mc = FMinContext;
  const uint32_t oldNS = NumStats(mc);
  const uint32_t stats = Stats(mc);
  // The found state bubbles to the front before the halving, together with its 4 extra counts.
  for (uint32_t p = FFoundState; p != stats; p -= 6) SwapStates(p, p - 6);
  Freq(stats) += 4;
  SetSummFreq(mc, SummFreq(mc) + 4);
  int escFreq = static_cast<int>(SummFreq(mc)) - Freq(stats);
  // With adder 0 (full order and a suffix), halving rounds down, so a frequency of 1 becomes 0 and
  // its state can be dropped.
  const uint32_t adder = (FOrderFall != 0 || Suffix(mc) == 0) ? 1 : 0;
  Freq(stats) = static_cast<uint8_t>((Freq(stats) + adder) >> 1);
  uint32_t sum = Freq(stats);
  for (uint32_t i = 1; i < oldNS; ++i) {
    const uint32_t p = StateAt(stats, i);
    escFreq -= Freq(p);
    Freq(p) = static_cast<uint8_t>((Freq(p) + adder) >> 1);
    sum += Freq(p);
    // Rounding can break the order, so the state is moved back past every neighbour with a smaller
    // frequency.
    if (Freq(p) > Freq(p - 6)) {
      uint8_t moving[6];
      std::memcpy(moving, FBase + p, 6);
      uint32_t j = i;
      while (j > 0 && moving[1] > Freq(StateAt(stats, j - 1))) {
        CopyState(StateAt(stats, j), StateAt(stats, j - 1));
        --j;
      }
      std::memcpy(FBase + StateAt(stats, j), moving, 6);
    }
  }
  uint32_t newNS = oldNS;
  while (newNS > 1 && Freq(StateAt(stats, newNS - 1)) == 0) --newNS;
  // Each dropped state adds one count to the escape.
  escFreq += static_cast<int>(oldNS - newNS);
  escFreq = std::max(escFreq, 1);
  if (newNS != oldNS) {
    SetNumStats(mc, newNS);
    // With one state left, it moves inline and the array is freed; its frequency loses half
    // (rounding down the loss) once per halving of the escape until the escape reaches 1.
    if (newNS == 1) {
      uint8_t only[6];
      std::memcpy(only, FBase + stats, 6);
      do {
        only[1] = static_cast<uint8_t>(only[1] - (only[1] >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      FAllocator.FreeUnits(stats, (oldNS + 1) >> 1);
      std::memcpy(FBase + OneState(mc), only, 6);
      FFoundState = OneState(mc);
      return;
    }
  }
  // The escape is halved rounding up, e.g. 7 gives 4.
  escFreq -= escFreq >> 1;
  SetSummFreq(mc, sum + static_cast<uint32_t>(escFreq));
  const uint32_t n0 = (oldNS + 1) >> 1, n1 = (newNS + 1) >> 1;
  // States pack two per unit, so the array shrinks only when the unit count changes, e.g. 5 states
  // in 3 units down to 3 states in 2 units.
  if (n0 != n1) SetStats(mc, FAllocator.ShrinkUnits(stats, n0, n1));
  FFoundState = Stats(mc);
}

// Builds the contexts that the found symbol leads to, from the text the
// pending successors point into; 0 when memory ran out or the tree is not as
// expected (the caller then starts over, the same way when decoding).
uint32_t TQVNPPMModel::CreateSuccessors(bool Skip, uint32_t P1) {
  // Collects the states whose successor is still the same text position, walking to shorter
  // suffixes until a state already leads to a context. It then hangs a chain of one-state contexts
  // below that context, shortest first, each one the suffix of the next.
  uint32_t c = FMinContext;
  const uint32_t upBranch = Successor(FFoundState);
  const uint8_t symbol = Sym(FFoundState);
  std::array<uint32_t, KMaxOrder> pending;
  uint32_t n = 0;
  bool walk = true;
  if (!Skip) {
    pending[n++] = FFoundState;
    if (Suffix(c) == 0) walk = false;
  }
  if (walk) {
    uint32_t p = P1;
    // With P1 set, UpdateModel has already found the symbol's state in the first suffix.
    if (p != 0) c = Suffix(c);
    for (;;) {
      if (p == 0) {
        c = Suffix(c);
        p = NumStats(c) != 1 ? FindState(c, symbol) : OneState(c);
        if (p == 0) return 0;
      }
      if (Successor(p) != upBranch) {
        c = Successor(p);
        if (!IsContext(c)) return 0;
        break;
      }
      // pending holds at most KMaxOrder states.
      if (n == pending.size()) return 0;
      pending[n++] = p;
      p = 0;
      if (Suffix(c) == 0) break;
    }
  }
  if (n == 0) return c;
  // upBranch must be a text position; the byte there is the symbol that followed, and it becomes
  // each new context's only symbol.
  if (IsContext(upBranch) || upBranch < FAllocator.TextStart()) return 0;
  const uint8_t upSymbol = FBase[upBranch];
  uint8_t upFreq;
  if (NumStats(c) != 1) {
    const uint32_t p = FindState(c, upSymbol);
    if (p == 0) return 0;
    const uint32_t cf = Freq(p) - 1u;
    const uint32_t s0 = std::max<int>(1, static_cast<int>(SummFreq(c)) - NumStats(c) - static_cast<int>(cf));
    // Inherits the symbol's share of c, with cf its count beyond 1 and s0 the rest of c's total
    // beyond one per state. E.g. cf 3, s0 20: 6 <= 20, so 1 + (15 > 20) = 1; cf 20, s0 10: 1 + 69
    // / 20 = 4.
    upFreq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  } else {
    upFreq = Freq(OneState(c));
  }
  do {
    const uint32_t child = FAllocator.AllocContext();
    if (child == 0) return 0;
    SetNumStats(child, 1);
    const uint32_t one = OneState(child);
    Sym(one) = upSymbol;
    Freq(one) = upFreq;
    // The new state points one byte further into the text, so the next level can be built from
    // there later.
    SetSuccessor(one, upBranch + 1);
    SetSuffix(child, c);
    SetSuccessor(pending[--n], child);
    c = child;
  } while (n != 0);
  return c;
}

void TQVNPPMModel::UpdateModel() {
  const uint8_t fsSymbol = Sym(FFoundState);
  const uint8_t fsFreq = Freq(FFoundState);
  uint32_t fsSuccessor = Successor(FFoundState);
  uint32_t p = 0;
  // The shorter context learns of the symbol too, while it is still rare here.
  if (const uint32_t pc = Suffix(FMinContext); fsFreq < kMaxFreq / 4 && pc != 0) {
    if (NumStats(pc) != 1) {
      p = FindState(pc, fsSymbol);
      if (p != 0) {
        // The state moves one step forward once it has caught up with its neighbour; below 115 it
        // then gains 2, and so does the total.
        if (p != Stats(pc) && Freq(p) >= Freq(p - 6)) {
          SwapStates(p, p - 6);
          p -= 6;
        }
        if (Freq(p) < kMaxFreq - 9) {
          Freq(p) += 2;
          SetSummFreq(pc, SummFreq(pc) + 2);
        }
      }
    } else {
      p = OneState(pc);
      // A single inline state stops growing at 32.
      if (Freq(p) < 32) ++Freq(p);
    }
  }
  if (FOrderFall == 0) {
    const uint32_t c = CreateSuccessors(true, p);
    if (c == 0) return Restart();
    SetSuccessor(FFoundState, c);
    FMinContext = FMaxContext = c;
    return;
  }
  // The symbol is appended to the text; once the text reaches the unit area, the model restarts.
  FBase[FText++] = fsSymbol;
  uint32_t successor = FText;
  if (FText >= FAllocator.UnitsStart()) return Restart();
  if (fsSuccessor != 0) {
    if (!IsContext(fsSuccessor)) {
      fsSuccessor = CreateSuccessors(false, p);
      if (fsSuccessor == 0) return Restart();
    }
    if (--FOrderFall == 0) {
      successor = fsSuccessor;
      FText -= (FMaxContext != FMinContext);
    }
  } else {
    // A state without a successor is pointed at the text, to be turned into contexts later.
    SetSuccessor(FFoundState, successor);
    fsSuccessor = FMinContext;
  }
  if (!AddSymbolToContexts(successor, fsSymbol, fsFreq)) return Restart();
  FMaxContext = FMinContext = fsSuccessor;
}

// Adds the symbol to every context that escaped on it, with a frequency
// inherited from its share in the context where it was found.
bool TQVNPPMModel::AddSymbolToContexts(uint32_t Successor, uint8_t Symbol, uint8_t FoundFreq) {
  const uint32_t ns = NumStats(FMinContext);
  // s0 is the found context's total minus one per state and minus the found symbol's extra counts.
  const int s0 = static_cast<int>(SummFreq(FMinContext)) - static_cast<int>(ns) - (FoundFreq - 1);
  for (uint32_t pc = FMaxContext; pc != FMinContext && pc != 0; pc = Suffix(pc)) {
    const uint32_t ns1 = NumStats(pc);
    if (ns1 != 1) {
      // An even count means the array's units are full (two states per unit), so it moves to one
      // more unit; 256 states cannot grow.
      if ((ns1 & 1) == 0) {
        if (ns1 >= 256) return false;
        const uint32_t stats = FAllocator.ExpandUnits(Stats(pc), ns1 >> 1);
        if (stats == 0) return false;
        SetStats(pc, stats);
      }
      const uint32_t sf = SummFreq(pc);
      // The total gains 1 when this context has fewer than half the found context's states, and 2
      // more when it has at most a quarter and its total is at most 8 per state.
      SetSummFreq(pc, sf + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (sf <= 8 * ns1)));
    } else {
      const uint32_t stats = FAllocator.AllocUnits(1);
      if (stats == 0) return false;
      CopyState(stats, OneState(pc));
      SetStats(pc, stats);
      // The single state moves into a one-unit array; its frequency doubles while under 30, else
      // it becomes 120.
      Freq(stats) = Freq(stats) < kMaxFreq / 4 - 1 ? static_cast<uint8_t>(Freq(stats) * 2) : kMaxFreq - 4;
      SetSummFreq(pc, Freq(stats) + FInitEsc + (ns > 3));
    }
    const int summ = SummFreq(pc);
    const int sf = s0 + summ;
    int cf = 2 * FoundFreq * (summ + 6);
    // The new frequency is chosen by comparing twice the found frequency, scaled by this total,
    // with the shares. E.g. FoundFreq 5, summ 10, s0 20 give cf 160 and sf 30; 160 < 180, so cf =
    // 1 + 1 + 1 = 3, and the total rises by 3.
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      SetSummFreq(pc, summ + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      SetSummFreq(pc, summ + cf);
    }
    const uint32_t added = StateAt(Stats(pc), ns1);
    SetSuccessor(added, Successor);
    Sym(added) = Symbol;
    Freq(added) = static_cast<uint8_t>(cf);
    SetNumStats(pc, ns1 + 1);
  }
  return true;
}

}  // namespace qvn
