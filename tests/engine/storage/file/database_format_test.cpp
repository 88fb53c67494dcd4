/*
 * Checks the byte-level encoding and decoding of the on-disk structures: the database header,
 * crypto header, locked-bytes block, page header and page item IDs. Each structure is encoded into
 * a fixed-size array, its fields are read back at fixed offsets, and it is decoded again. It also
 * covers the conditions that need a repair, page-type names and error texts, and the validation of
 * header values and of prologue layout offsets.
 */
#include "engine/storage/file/database_format.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/file_errors.h"

namespace qvn {
namespace {

// Copies an array into a vector so that two arrays can be compared with EXPECT_EQ.
template <size_t N>
std::vector<uint8_t> Bytes(const std::array<uint8_t, N>& A) {
  return std::vector<uint8_t>(A.begin(), A.end());
}

TEST(DatabaseFormat, DBHeaderHasTheDocumentedByteLayout) {
  // Page size 4096, 8 pages per extent, encrypted, as the decoded copy confirms.
  TQVNDBHeader h = QVNNewDBHeader(4096, 8, true);
  h.TotalPageCount = 6;
  h.LastUsedPageNo = 4;
  h.State = 0x01020304;
  std::array<uint8_t, QVNDBHeaderSize> out{};
  EncodeDBHeader(h, out);

  // Layout: signature at bytes 0-15, header size at 16-17, version as a double at 18-25, page size
  // at 26-27, extent page count at 28, total pages at 30, last used page at 34, and State in
  // little-endian order at 38-41.
  EXPECT_EQ(std::string(out.begin(), out.begin() + 16), "QU0RVANEDATABASE");
  EXPECT_EQ(out[16], 76);
  EXPECT_EQ(out[17], 0);
  EXPECT_EQ(GetLEDouble(out, 18), QVNCurrentVersion);
  EXPECT_EQ(out[26], 0x00);  // 4096 little-endian
  EXPECT_EQ(out[27], 0x10);
  EXPECT_EQ(out[28], 8);
  EXPECT_EQ(out[30], 6);
  EXPECT_EQ(out[34], 4);
  EXPECT_EQ(out[38], 0x04);
  EXPECT_EQ(out[41], 0x01);
  EXPECT_EQ(out[42], 2);
  EXPECT_EQ(out[43], 0xFF);

  TQVNDBHeader back = DecodeDBHeader(out);
  EXPECT_TRUE(back.HasSignature());
  EXPECT_EQ(back.PageSize, 4096);
  EXPECT_EQ(back.TotalPageCount, 6);
  EXPECT_EQ(back.LastUsedPageNo, 4);
  EXPECT_EQ(back.State, 0x01020304);
  EXPECT_TRUE(back.Encrypted);
  EXPECT_FALSE(back.NeedsRepair());
}

TEST(DatabaseFormat, RepairIsNeededForInterruptedWritesAndOldVersions) {
  TQVNDBHeader h = QVNNewDBHeader(4096, 8, false);
  // A WriteChangesState of 1 needs repair. At 2, a version other than the current one still needs
  // repair, including NaN, which never compares equal.
  h.WriteChangesState = 1;
  EXPECT_TRUE(h.NeedsRepair());
  h.WriteChangesState = 2;
  h.Version = 2.5;
  EXPECT_TRUE(h.NeedsRepair());
  h.Version = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(h.NeedsRepair());
}

TEST(DatabaseFormat, CryptoAndLockedBytesRoundTrip) {
  TQVNCryptoHeader c;
  c.CryptoAlgorithm = craBlowfish;
  c.ControlBlock[0] = 7;
  c.ControlBlock[255] = 9;
  c.ControlBlockCRC = 0xA1B2C3D4;
  std::array<uint8_t, QVNCryptoHeaderSize> out{};
  EncodeCryptoHeader(c, out);
  // The crypto header stores its own size, 280, at byte 0 and the algorithm at byte 2. A 256-byte
  // control block fills bytes 4 to 259, and the CRC follows at 260.
  EXPECT_EQ(GetLEInt16(out, 0), 280);
  EXPECT_EQ(out[2], craBlowfish);
  EXPECT_EQ(out[4], 7);
  EXPECT_EQ(out[259], 9);
  EXPECT_EQ(GetLE32(out, 260), 0xA1B2C3D4u);
  TQVNCryptoHeader back = DecodeCryptoHeader(out);
  EXPECT_EQ(Bytes(back.ControlBlock), Bytes(c.ControlBlock));
  EXPECT_EQ(back.ControlBlockCRC, c.ControlBlockCRC);

  std::array<uint8_t, QVNLockedBytesSize> lb{};
  EncodeLockedBytes(TQVNLockedBytes{}, lb);
  // A default locked-bytes block records a size of 20.
  EXPECT_EQ(GetLEInt16(lb, 0), 20);
  EXPECT_EQ(DecodeLockedBytes(lb).LockedByteSize, 20);
}

TEST(DatabaseFormat, PageHeaderAndItemID) {
  TQVNDiskPageHeader h;
  h.State = 77;
  h.PageType = ptTableRecord;
  h.NextPageNo = -1;
  h.ObjectID = 12;
  h.RecordID = TQVNPageItemID{-1, 0};
  std::array<uint8_t, QVNPageHeaderSize> out{};
  EncodePageHeader(h, out);
  // The page header starts with "QVNP". RecordID is a 32-bit page number at 26 and a 16-bit item
  // number at 30.
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "QVNP");
  EXPECT_EQ(GetLEInt32(out, QVNPageStateOffset), 77);
  EXPECT_EQ(GetLE16(out, QVNPageTypeOffset), ptTableRecord);
  EXPECT_EQ(GetLEInt32(out, QVNPageNextPageNoOffset), -1);
  EXPECT_EQ(GetLEInt32(out, QVNPageObjectIDOffset), 12);
  EXPECT_EQ(GetLEInt32(out, 26), -1);
  EXPECT_EQ(GetLE16(out, 30), 0);
  TQVNDiskPageHeader back = DecodePageHeader(out);
  EXPECT_EQ(back.PageType, ptTableRecord);
  EXPECT_EQ(back.ObjectID, 12);

  std::array<uint8_t, QVNPageItemIDSize> id{};
  EncodePageItemID(TQVNPageItemID{0x01020304, 0x0506}, id);
  // An item ID is the little-endian int32 page number followed by the little-endian int16 item
  // number: 6 bytes.
  EXPECT_EQ(id, (std::array<uint8_t, 6>{4, 3, 2, 1, 6, 5}));
  // IDs are ordered by page number first, then by item number.
  EXPECT_LT((TQVNPageItemID{1, 9}), (TQVNPageItemID{2, 0}));
  EXPECT_LT((TQVNPageItemID{2, 1}), (TQVNPageItemID{2, 3}));
}

TEST(DatabaseFormat, PageTypeNamesAndMessages) {
  EXPECT_EQ(PageTypeName(ptPFS), "PFS Page");
  EXPECT_EQ(PageTypeName(ptEAM), "EAM Page");
  EXPECT_EQ(PageTypeName(ptFileSystemDirectory), "FileSystemDirectory Page");
  EXPECT_EQ(PageTypeName(ptTableIndex), "TableIndex Page");
  try {
    // Type 13 has no name and throws.
    PageTypeName(13);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.Text(), "Unknown Page Type: (13)");
  }
  try {
    RaiseWrongPageType(QVNErrSearchFreeSpacePageType, ptTableList, ptPFS);
  } catch (const EQVNException& e) {
    // The message names the page type found, then the type expected.
    EXPECT_EQ(e.Text(), "Wrong page type. Found 'TableList Page', but expecting: 'PFS Page'");
    EXPECT_EQ(e.NativeError, QVNErrSearchFreeSpacePageType);
  }
}

TEST(DatabaseFormat, HeaderValidationRejectsWhatLaterCodeCannotUse) {
  TQVNDBHeader good = QVNNewDBHeader(4096, 8, false);
  EXPECT_NO_THROW(QVNValidateDBHeader(good));

  TQVNDBHeader foreign = good;
  // Only the signature differs from a valid header, and the error quotes both signatures.
  std::copy_n("NOTADATABASEFILE", 16, foreign.Signature.begin());
  try {
    QVNValidateDBHeader(foreign);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.Text(),
              "Invalid file format. Found signature: 'NOTADATABASEFILE', expected: 'QU0RVANEDATABASE'");
  }

  struct Case {
    const char* What;
    void (*Damage)(TQVNDBHeader&);
  };
  // Each damaged field gives the same generic message. LastUsedPageNo must be below TotalPageCount
  // and at least -1, and page size 40 is rejected.
  const Case cases[] = {
      {"header size", [](TQVNDBHeader& h) { h.HeaderSize = 77; }},
      {"page size 0", [](TQVNDBHeader& h) { h.PageSize = 0; }},
      {"page size of the page header", [](TQVNDBHeader& h) { h.PageSize = 40; }},
      {"no pages per extent", [](TQVNDBHeader& h) { h.PageCountInExtent = 0; }},
      {"negative page count", [](TQVNDBHeader& h) { h.TotalPageCount = -5; }},
      {"last used beyond count", [](TQVNDBHeader& h) { h.TotalPageCount = 3, h.LastUsedPageNo = 3; }},
      {"last used below -1", [](TQVNDBHeader& h) { h.LastUsedPageNo = -2; }},
  };
  for (const Case& c : cases) {
    TQVNDBHeader h = good;
    c.Damage(h);
    try {
      QVNValidateDBHeader(h);
      ADD_FAILURE() << c.What;
    } catch (const EQVNException& e) {
      EXPECT_EQ(e.Text(), "Invalid database format") << c.What;
    }
  }

  TQVNCryptoHeader crypto;
  crypto.CryptoHeaderSize = 300;
  // A crypto header size other than 280 is rejected.
  EXPECT_THROW(QVNValidateCryptoHeader(crypto), EQVNException);

  TQVNPrologueLayout layout = TQVNPrologueLayout::Standard(1000);
  // Standard(1000) puts the locked bytes at 1356. A 20-byte block moves LastObjectID to
  // 1356+20=1376, and the first page to 1376+4=1380.
  EXPECT_EQ(layout.OffsetToLockedBytes, 1356);
  QVNApplyLockedByteSize(layout, 20);
  EXPECT_EQ(layout.OffsetToLastObjectID, 1376);
  EXPECT_EQ(layout.OffsetToFirstPage, 1380);
  // Block sizes of 4 and -20 are both refused.
  EXPECT_THROW(QVNApplyLockedByteSize(layout, 4), EQVNException);
  EXPECT_THROW(QVNApplyLockedByteSize(layout, -20), EQVNException);
}

}  // namespace
}  // namespace qvn
