/*
 * Exercises TQVNBitsArray by comparing it with a plain std::vector<bool> model. ExpectMatchesModel
 * checks the size, each bit, the set-bit count, rank (GetBitPositionByBitNo), select
 * (GetBitNoByBitPosition) and full forward and backward Find walks. The tests build arrays with
 * SetSize and SetBit. They then cover random data, resizing after SetAllBits, the ends of a Find,
 * out-of-range errors read through NativeErrorOf, and the stream form written by SaveToStream and
 * read back by LoadFromStream, including every truncated prefix of it.
 */
#include "engine/core/meta/bits_array.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "engine/core/meta/meta_errors.h"
#include "engine/core/meta/metadata_stream.h"
#include "engine/errors/exceptions.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

using test::NativeErrorOf;

// Checks every count, rank, select and search of Bits against a plain vector.
void ExpectMatchesModel(const TQVNBitsArray& Bits, const std::vector<bool>& Model) {
  ASSERT_EQ(Bits.Size(), static_cast<int64_t>(Model.size()));
  std::vector<int64_t> setBits;
  for (size_t i = 0; i < Model.size(); ++i) {
    ASSERT_EQ(Bits.GetBit(static_cast<int64_t>(i)), Model[i]) << "bit " << i;
    if (Model[i]) setBits.push_back(static_cast<int64_t>(i));
  }
  ASSERT_EQ(Bits.NonZeroBitCount(), static_cast<int64_t>(setBits.size()));
  // The rank expected for bit i is the number of set bits at or before i, minus one. A clear bit
  // therefore takes the rank of the last set bit before it, and -1 if there is none: the model
  // 0,1,0,1 gives -1,0,0,1.
  int64_t rank = -1;
  for (size_t i = 0; i < Model.size(); ++i) {
    if (Model[i]) ++rank;
    ASSERT_EQ(Bits.GetBitPositionByBitNo(static_cast<int64_t>(i)), rank) << "rank of " << i;
  }
  // Select is the inverse of rank: position p must give the p-th set bit, in ascending order.
  for (size_t p = 0; p < setBits.size(); ++p)
    ASSERT_EQ(Bits.GetBitNoByBitPosition(static_cast<int64_t>(p)), setBits[p]) << "select " << p;

  // The first call passes true and starts at 0. Each later call passes false with the previous hit
  // as the start, so the search resumes past it. The walk ends when Find returns false.
  int64_t found = -1;
  std::vector<int64_t> forward;
  for (bool ok = Bits.Find(true, true, found, 0); ok; ok = Bits.Find(false, true, found, found))
    forward.push_back(found);
  EXPECT_EQ(forward, setBits);
  std::vector<int64_t> backward;
  // The first backward call starts from the end, whatever its start argument. Inserting each hit
  // at the front turns the descending walk back into ascending order for the comparison.
  for (bool ok = Bits.Find(true, false, found, 0); ok; ok = Bits.Find(false, false, found, found))
    backward.insert(backward.begin(), found);
  EXPECT_EQ(backward, setBits);

  int64_t first = -1;
  // FindBit(true, ...) must agree with the model: it fails only when no bit is set, and otherwise
  // yields the lowest set bit.
  const bool anySet = Bits.FindBit(true, first);
  EXPECT_EQ(anySet, !setBits.empty());
  if (anySet) {
    EXPECT_EQ(first, setBits.front());
  }
}

TEST(BitsArrayTest, RankSelectAndFindMatchANaiveModelOnRandomData) {
  // The fixed seed makes every run identical. The sizes straddle the 8-bit and 64-bit boundaries,
  // and densities 0 and 100 give arrays with no bits set and with all bits set.
  std::mt19937 rng(1234);
  for (int64_t size : {1, 7, 8, 9, 63, 64, 65, 1000, 4099}) {
    for (int density : {0, 3, 50, 97, 100}) {
      TQVNBitsArray bits;
      bits.SetSize(size);
      std::vector<bool> model(static_cast<size_t>(size));
      for (int64_t i = 0; i < size; ++i) {
        const bool v = static_cast<int>(rng() % 100) < density;
        bits.SetBit(i, v);
        model[static_cast<size_t>(i)] = v;
      }
      // Flip some back and forth so the count must follow real changes only.
      for (int k = 0; k < 50; ++k) {
        const int64_t i = static_cast<int64_t>(rng() % static_cast<uint64_t>(size));
        // Setting an already set bit must not raise the count, and restoring the model value must
        // lower it only if the bit really changed, so the model stays valid.
        bits.SetBit(i, true);
        bits.SetBit(i, model[static_cast<size_t>(i)]);
      }
      SCOPED_TRACE(testing::Message() << "size " << size << " density " << density);
      ExpectMatchesModel(bits, model);
    }
  }
}

TEST(BitsArrayTest, ResizingKeepsBitsAndCounts) {
  TQVNBitsArray bits;
  bits.SetSize(10);
  bits.SetAllBits();
  EXPECT_EQ(bits.NonZeroBitCount(), 10);  // not the 16 physically set bits
  // With bits 0 to 9 set, select position 9 is bit 9, the last counted one.
  EXPECT_EQ(bits.GetBitNoByBitPosition(9), 9);

  // Growing after SetAllBits brings the new bits in clear, the stale tail bits too.
  bits.SetSize(30);
  std::vector<bool> model(30, false);
  for (int i = 0; i < 10; ++i) model[i] = true;
  ExpectMatchesModel(bits, model);

  // Bits 0 to 9 minus bit 2 leaves nine set. Cutting to five bits leaves bits 0, 1, 3 and 4, so
  // the count must drop to 4.
  bits.SetBit(2, false);
  model[2] = false;
  bits.SetSize(5);  // shrinking recounts the remaining bits
  model.resize(5);
  ExpectMatchesModel(bits, model);

  bits.SetSize(0);
  EXPECT_EQ(bits.NonZeroBitCount(), 0);
  EXPECT_EQ(bits.Size(), 0);
  int64_t found = -1;
  EXPECT_FALSE(bits.Find(true, true, found, 0));
}

TEST(BitsArrayTest, FindStopsAtTheEnds) {
  TQVNBitsArray bits;
  bits.SetSize(16);
  int64_t found = -1;
  EXPECT_FALSE(bits.Find(true, false, found, 0));  // all clear, backward from the end
  bits.SetBit(15, true);
  EXPECT_FALSE(bits.Find(false, true, found, 15));  // forward from the last bit
  // A backward search that is not the first one starts below its start, so starting from 16
  // reaches bit 15.
  EXPECT_TRUE(bits.Find(false, false, found, 16));
  EXPECT_EQ(found, 15);
  bits.SetAllBits();
  EXPECT_TRUE(bits.FindBit(true, found));
  EXPECT_EQ(found, 0);
  // After SetAllBits none of the 16 bits is clear, so a search for a clear bit fails.
  EXPECT_FALSE(bits.FindBit(false, found));
}

TEST(BitsArrayTest, OutOfRangeBitNumbersRaiseTheirCodes) {
  TQVNBitsArray bits;
  bits.SetSize(8);
  bits.SetBit(3, true);
  EXPECT_EQ(NativeErrorOf([&] { bits.GetBit(8); }), QVNErrGetBitNo);
  EXPECT_EQ(NativeErrorOf([&] { bits.SetBit(8, true); }), QVNErrSetBitNo);
  EXPECT_EQ(NativeErrorOf([&] { bits.GetBitPositionByBitNo(8); }), QVNErrBitPositionOfBitNo);
  // Only one bit is set, so select position 0 is the only valid one and position 1 is out of
  // range.
  EXPECT_EQ(NativeErrorOf([&] { bits.GetBitNoByBitPosition(1); }), QVNErrBitPosition);
  try {
    // The message gives the requested bit number and the array size.
    bits.GetBit(9);
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.Text(), "Invalid bit no = 9, number of bits = 8");
  }
}

TEST(BitsArrayTest, StreamFormRoundTripsAndRejectsDamage) {
  TQVNBitsArray bits;
  bits.SetSize(11);
  bits.SetBit(0, true);
  bits.SetBit(9, true);
  TQVNMetadataWriter writer;
  bits.SaveToStream(writer);
  // Four bytes of bit count (11) come first, then four bytes of set-bit count (2). The packed bits
  // follow: bit 0 becomes 0x01 in the first byte, and bit 9 becomes bit 1 of the second byte,
  // 0x02.
  const std::vector<uint8_t> expected = {11, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x02};
  EXPECT_EQ(writer.Bytes(), expected);

  TQVNBitsArray loaded;
  TQVNMetadataReader reader(writer.Bytes());
  loaded.LoadFromStream(reader);
  ExpectMatchesModel(loaded, {true, false, false, false, false, false, false, false, false, true, false});

  // Each prefix of the stream must fail. Cuts 0 to 3 end inside the bit count and cuts 4 to 7
  // inside the set-bit count. Cuts 8 and 9 end inside the packed bits, which reports the bit-count
  // code again.
  for (size_t cut = 0; cut < expected.size(); ++cut) {
    std::vector<uint8_t> shortBytes(expected.begin(), expected.begin() + static_cast<long>(cut));
    TQVNMetadataReader shortReader(shortBytes);
    const int code = NativeErrorOf([&] { loaded.LoadFromStream(shortReader); });
    EXPECT_EQ(code, cut < 4   ? QVNErrReadBitCount
                    : cut < 8 ? QVNErrReadSetBitCount
                              : QVNErrReadBitCount)
        << "cut at " << cut;
  }
  std::vector<uint8_t> wrongCount = expected;
  // A stored set-bit count of 3 disagrees with the two bits actually stored. The load is refused,
  // and the array is left empty.
  wrongCount[4] = 3;
  TQVNMetadataReader wrongReader(wrongCount);
  EXPECT_EQ(NativeErrorOf([&] { loaded.LoadFromStream(wrongReader); }), QVNErrReadSetBitCount);
  EXPECT_EQ(loaded.Size(), 0);

  // All bits set: the tail bits of the last byte are written but not counted.
  bits.SetAllBits();
  // Eleven bits fill two bytes, so bits 11 to 15 of the second byte are stored set, yet the
  // reloaded count must stay 11.
  TQVNMetadataWriter allWriter;
  bits.SaveToStream(allWriter);
  TQVNMetadataReader allReader(allWriter.Bytes());
  loaded.LoadFromStream(allReader);
  EXPECT_EQ(loaded.NonZeroBitCount(), 11);
}

}  // namespace
}  // namespace qvn
