#pragma once
// The database file's on-disk records, and their encoding.
//
// A database is one file: a prologue of four records, then equal-sized pages.
// The prologue normally starts at offset 0; a database appended to other
// content starts where its signature is found (the base offset B), and every
// offset below is relative to B. Nothing before B is read or written.
//
//   Offset from B   Size                Content
//   0               76                  database header (TQVNDBHeader)
//   76              280                 crypto header (TQVNCryptoHeader)
//   356             20                  locked-bytes record (TQVNLockedBytes)
//   376             4                   last object identifier (Integer)
//   380             PageSize x pages    pages 0, 1, 2, ...
//
// These are the offsets of a file whose records have their standard sizes;
// the real ones come from the size fields (HeaderSize, CryptoHeaderSize,
// LockedByteSize), so TQVNPrologueLayout computes them from what was read.
// Page N starts at FirstPageOffset + N x PageSize, computed in 64 bits.
//
// All numbers are little-endian and records are packed. Every record is
// encoded and decoded field by field from a byte span; nothing is cast.
//
// Database header, 76 bytes:
//   0   16  Signature          "QU0RVANEDATABASE", no terminator
//   16  2   HeaderSize         SmallInt, 76; a header is only accepted where it is 76
//   18  8   Version            Double; below 2.99 means an old format (repair needed)
//   26  2   PageSize           Word; must exceed the 40-byte page header
//   28  2   PageCountInExtent  Word; pages per extent, at least 1
//   30  4   TotalPageCount     Integer; pages the file holds
//   34  4   LastUsedPageNo     Integer; highest page in use that is not a free-space page, -1 for none
//   38  4   State              Integer; +1 each time a session's changes are written
//   42  1   WriteChangesState  Byte; 1 while changes are written, 2 when complete
//   43  1   Encrypted          ByteBool (0 false, else true; 0xFF written)
//   44  32  Reserved           zero
//
// Crypto header, 280 bytes:
//   0   2   CryptoHeaderSize   SmallInt, 280
//   2   1   CryptoAlgorithm    TQVNCryptoAlgorithm of the database
//   3   1   CryptoMode         0
//   4   256 ControlBlock       password check block, encrypted
//   260 4   ControlBlockCRC    Cardinal; CRC of the 256 plain control-block bytes
//   264 16  Reserverd          zero
//
// Locked bytes, 20 bytes. Only the size field is ever read; the file bytes at
// the other offsets are one-byte lock targets:
//   0   2   LockedByteSize     SmallInt, 20
//   2   1   FSMByte            lock target of the free-space manager
//   3   1   TablesByte         lock target "database tables"
//   4   1   DBHeaderByte       lock target of the database header
//   5   15  Reserved           zero
//
// Last object identifier: an Integer after the locked-bytes record; its first
// byte is also the lock target that guards it.
//
// Page header, 40 bytes, followed by PageSize - 40 bytes of page data:
//   0   4   Signature          "QVNP", written on every page, never checked
//   4   4   State              Integer; page change counter, MaxInt once freed
//   8   2   PageType           Word; TQVNPageType
//   10  4   NextPageNo         Integer; next page of an internal file's chain, -1 for none
//   14  4   CRC32              Cardinal; CRC of the plain page data (see CRCType)
//   18  1   CRCType            0: CRC32 is checked only on encrypted pages; 1: CRC32
//                              holds the CRC of the plain page data on any page
//   19  1   HashType           0
//   20  1   Cipherype          algorithm the page data was encrypted with; 0 on plain pages
//   21  1   MACType            0
//   22  4   ObjectID           Integer; owning table on record pages, else -1
//   26  6   RecordID           TQVNPageItemID (-1, 0), not interpreted
//   32  8   Reserved           zero
//
// TQVNPageItemID, 6 bytes: PageNo (Integer) then PageItemNo (Word).

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "engine/base/little_endian.h"
#include "engine/codec/encryption.h"
#include "engine/storage/file/file_errors.h"

namespace qvn {

// ---- Sizes and fixed values ---------------------------------------------------

inline constexpr std::string_view QVNSignature = "QU0RVANEDATABASE";
inline constexpr size_t QVNSignatureSize = 16;
inline constexpr int16_t QVNDBHeaderSize = 76;
inline constexpr int16_t QVNCryptoHeaderSize = 280;
inline constexpr int16_t QVNLockedBytesSize = 20;
inline constexpr int32_t QVNLastObjectIDSize = 4;
inline constexpr uint16_t QVNPageHeaderSize = 40;
inline constexpr std::string_view QVNPageSignature = "QVNP";

// The version written into new files; files below QVNMinimumVersion need repair.
inline constexpr double QVNCurrentVersion = 3.0;
inline constexpr double QVNMinimumVersion = 2.99;

inline constexpr uint16_t QVNDefaultPageSize = 4096;
inline constexpr uint16_t QVNDefaultPageCountInExtent = 8;

// WriteChangesState values.
inline constexpr uint8_t QVNWriteChangesInProgress = 1;
inline constexpr uint8_t QVNWriteChangesComplete = 2;

// Offsets of the one-byte lock targets inside the locked-bytes record.
inline constexpr int64_t QVNFSMByteOffset = 2;
inline constexpr int64_t QVNTablesByteOffset = 3;
inline constexpr int64_t QVNDBHeaderByteOffset = 4;

// Page State: a freed page reads MaxInt; a written State wraps to 0 on reaching QVNPageStateWrap.
inline constexpr int32_t QVNFreedPageState = 0x7FFFFFFF;
inline constexpr int32_t QVNPageStateWrap = 0x7FFFFFFD;

// ---- Records -------------------------------------------------------------------

struct TQVNDBHeader {
  std::array<char, 16> Signature{};
  int16_t HeaderSize = QVNDBHeaderSize;
  double Version = QVNCurrentVersion;
  uint16_t PageSize = QVNDefaultPageSize;
  uint16_t PageCountInExtent = QVNDefaultPageCountInExtent;
  int32_t TotalPageCount = 0;
  int32_t LastUsedPageNo = -1;
  int32_t State = 0;
  uint8_t WriteChangesState = QVNWriteChangesComplete;
  bool Encrypted = false;
  std::array<uint8_t, 32> Reserved{};

  // The 16 signature characters as text.
  std::string SignatureText() const { return std::string(Signature.data(), Signature.size()); }
  bool HasSignature() const { return SignatureText() == QVNSignature; }
  // An interrupted write or an old format.
  bool NeedsRepair() const;
};

// A header as a new file gets it.
TQVNDBHeader QVNNewDBHeader(uint16_t PageSize, uint16_t PageCountInExtent, bool Encrypted);

void EncodeDBHeader(const TQVNDBHeader& H, std::span<uint8_t, QVNDBHeaderSize> Out);
TQVNDBHeader DecodeDBHeader(std::span<const uint8_t, QVNDBHeaderSize> In);

struct TQVNCryptoHeader {
  int16_t CryptoHeaderSize = QVNCryptoHeaderSize;
  uint8_t CryptoAlgorithm = 0;  // a TQVNCryptoAlgorithm value, unchecked until used
  uint8_t CryptoMode = 0;
  std::array<uint8_t, QVNControlBlockSize> ControlBlock{};
  uint32_t ControlBlockCRC = 0;
  std::array<uint8_t, 16> Reserverd{};
};

void EncodeCryptoHeader(const TQVNCryptoHeader& H, std::span<uint8_t, QVNCryptoHeaderSize> Out);
TQVNCryptoHeader DecodeCryptoHeader(std::span<const uint8_t, QVNCryptoHeaderSize> In);

// Makes the control block of a new encrypted database and records the
// algorithm in H. Throws when the cipher fails.
void QVNSealCryptoHeader(TQVNCryptoHeader& H, TQVNCryptoAlgorithm Algorithm, std::string_view Password);
// True when the control block decrypts with Password (using the header's own
// algorithm, which takes precedence over the caller's) to bytes whose CRC is
// ControlBlockCRC. An algorithm byte the engine does not know never matches.
bool QVNCheckCryptoHeaderPassword(const TQVNCryptoHeader& H, std::string_view Password);

struct TQVNLockedBytes {
  int16_t LockedByteSize = QVNLockedBytesSize;
  uint8_t FSMByte = 0;
  uint8_t TablesByte = 0;
  uint8_t DBHeaderByte = 0;
  std::array<uint8_t, 15> Reserved{};
};

void EncodeLockedBytes(const TQVNLockedBytes& L, std::span<uint8_t, QVNLockedBytesSize> Out);
TQVNLockedBytes DecodeLockedBytes(std::span<const uint8_t, QVNLockedBytesSize> In);

// The address of a stored record or BLOB; orders by page, then item.
struct TQVNPageItemID {
  int32_t PageNo = -1;
  uint16_t PageItemNo = 0;

  friend bool operator==(const TQVNPageItemID&, const TQVNPageItemID&) = default;
  friend auto operator<=>(const TQVNPageItemID& A, const TQVNPageItemID& B) {
    if (A.PageNo != B.PageNo) return A.PageNo <=> B.PageNo;
    return A.PageItemNo <=> B.PageItemNo;
  }
};
// Its stored form is 6 bytes; the in-memory struct is padded and never cast over a buffer.
inline constexpr size_t QVNPageItemIDSize = 6;

void EncodePageItemID(const TQVNPageItemID& ID, std::span<uint8_t, QVNPageItemIDSize> Out);
TQVNPageItemID DecodePageItemID(std::span<const uint8_t, QVNPageItemIDSize> In);

// ---- Pages -----------------------------------------------------------------------

enum TQVNPageType : uint16_t {
  ptUnknown = 0,
  ptEmpty = 1,
  ptEAM = 2,
  ptPFS = 3,
  ptFileSystemDirectory = 4,
  ptActiveSessionList = 5,
  ptTableList = 6,
  ptTableLocks = 7,
  ptTableMetaData = 8,
  ptTableMostUpdated = 9,
  ptTableRecord = 10,
  ptTableBlob = 11,
  ptTableIndex = 12,
};
inline constexpr uint16_t QVNLastPageType = ptTableIndex;
// The PageType argument that accepts a page of any type.
inline constexpr uint8_t QVNAnyPageType = 255;

// "PFS Page", ...; throws "Unknown Page Type: (%d)" outside 0..12.
std::string_view PageTypeName(int PageType);
// Throws "Wrong page type. Found '%s', but expecting: '%s'" with the caller's code.
[[noreturn]] void RaiseWrongPageType(int32_t NativeErrorCode, int FoundType, int ExpectedType);

struct TQVNDiskPageHeader {
  std::array<char, 4> Signature{'Q', 'V', 'N', 'P'};
  int32_t State = 0;
  uint16_t PageType = ptUnknown;
  int32_t NextPageNo = -1;
  uint32_t CRC32 = 0;
  uint8_t CRCType = 0;
  uint8_t HashType = 0;
  uint8_t Cipherype = 0;
  uint8_t MACType = 0;
  int32_t ObjectID = -1;
  TQVNPageItemID RecordID{};
  std::array<uint8_t, 8> Reserved{};
};

void EncodePageHeader(const TQVNDiskPageHeader& H, std::span<uint8_t, QVNPageHeaderSize> Out);
TQVNDiskPageHeader DecodePageHeader(std::span<const uint8_t, QVNPageHeaderSize> In);

// Field offsets of the page header, for code that touches one field in place.
inline constexpr size_t QVNPageStateOffset = 4;
inline constexpr size_t QVNPageTypeOffset = 8;
inline constexpr size_t QVNPageNextPageNoOffset = 10;
inline constexpr size_t QVNPageCRC32Offset = 14;
inline constexpr size_t QVNPageCRCTypeOffset = 18;

// CRCType values. Files of older writers carry 0 on every page, and a plain
// page of theirs is read unchecked; this engine writes 1 on every page it
// writes whole, so a changed byte of a plain page is found too. The pages of
// direct files are changed in place a few bytes at a time and keep 0.
inline constexpr uint8_t QVNPageCRCTypeNone = 0;
inline constexpr uint8_t QVNPageCRCTypeData = 1;
inline constexpr size_t QVNPageCipherypeOffset = 20;
inline constexpr size_t QVNPageObjectIDOffset = 22;

// ---- Prologue layout -------------------------------------------------------------

// Where the prologue records and the pages lie in one file, computed from the
// size fields read at open and checked before anything relies on them.
struct TQVNPrologueLayout {
  int64_t OffsetToDBHeader = 0;
  int64_t OffsetToCryptoHeader = QVNDBHeaderSize;
  int64_t OffsetToLockedBytes = QVNDBHeaderSize + QVNCryptoHeaderSize;
  int64_t OffsetToLastObjectID = QVNDBHeaderSize + QVNCryptoHeaderSize + QVNLockedBytesSize;
  int64_t OffsetToFirstPage =
      QVNDBHeaderSize + QVNCryptoHeaderSize + QVNLockedBytesSize + QVNLastObjectIDSize;

  // The standard layout of a prologue at BaseOffset.
  static TQVNPrologueLayout Standard(int64_t BaseOffset);
};

// The checks of a header read from a file, in the order the open makes them:
// the signature ("Invalid file format. Found signature: ..."), then the values
// that later code divides by or sizes buffers with ("Invalid database format").
void QVNValidateDBHeader(const TQVNDBHeader& H);
// The crypto header must lead to the locked-bytes record: "Invalid database format" otherwise.
void QVNValidateCryptoHeader(const TQVNCryptoHeader& H);
// Completes Layout from the locked-bytes size read from the file; throws
// "Invalid database format" when the size cannot hold the lock targets.
void QVNApplyLockedByteSize(TQVNPrologueLayout& Layout, int16_t LockedByteSize);
// Whether a file of FileSize bytes holds every page H counts: a shorter file
// lost pages (a shrink or a growth was interrupted) and needs repair.
bool QVNFileHoldsAllPages(const TQVNDBHeader& H, const TQVNPrologueLayout& Layout, int64_t FileSize);

}  // namespace qvn
