/*
 * Encodes and decodes the prologue records and page headers field by field, at fixed little-endian
 * offsets, and checks values read from a file before they are used. The validation functions guard
 * values that later serve as offsets, divisors and page counts. QVNApplyLockedByteSize completes a
 * TQVNPrologueLayout from the locked-bytes size read from the file, and QVNFileHoldsAllPages
 * compares the file size with the page count in the header. Reserved fields are copied in both
 * directions, so decoding and re-encoding writes them back as they were read.
 */
#include "engine/storage/file/database_format.h"

#include <algorithm>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/file_errors.h"

namespace qvn {
namespace {

// The smallest page that still holds the 40-byte page header and the 10-byte
// header of an internal file's first page.
constexpr uint16_t kMinimumPageSize = QVNPageHeaderSize + 10;

// Indexed by page type value: 13 names for the types 0..12.
constexpr std::array<std::string_view, QVNLastPageType + 1> kPageTypeNames = {"Unknown Page",
                                                                              "Empty Page",
                                                                              "EAM Page",
                                                                              "PFS Page",
                                                                              "FileSystemDirectory Page",
                                                                              "ActiveSessionList Page",
                                                                              "TableList Page",
                                                                              "TableLocks Page",
                                                                              "TableMetaData Page",
                                                                              "TableMostUpdated Page",
                                                                              "TableRecord Page",
                                                                              "TableBlob Page",
                                                                              "TableIndex Page"};

// Out must hold Offset + N bytes. The callers' fixed-size spans guarantee this; for example, 44 +
// 32 = 76 for the database header's reserved bytes.
template <size_t N>
void CopyOut(std::span<uint8_t> Out, size_t Offset, const std::array<uint8_t, N>& Bytes) {
  std::copy(Bytes.begin(), Bytes.end(), Out.begin() + Offset);
}

// Copies exactly N bytes, the size of the destination array, starting at Offset.
template <size_t N>
void CopyIn(std::array<uint8_t, N>& Bytes, std::span<const uint8_t> In, size_t Offset) {
  std::copy_n(In.begin() + Offset, N, Bytes.begin());
}

[[noreturn]] void RaiseInvalidFormat(int32_t Code) { throw EQVNException(Code, "Invalid database format"); }

}  // namespace

// Any WriteChangesState other than 2 needs repair, whether it is 1 (changes being written) or a
// damaged byte. A version of 2.98 needs repair; 2.99 and 3.0 do not.
bool TQVNDBHeader::NeedsRepair() const {
  // A NaN version counts as old, so a damaged field never passes as current.
  return WriteChangesState != QVNWriteChangesComplete || !(Version >= QVNMinimumVersion);
}

// Every other field keeps its default: version 3.0, no pages, LastUsedPageNo -1, changes complete,
// and zeroed reserved bytes.
TQVNDBHeader QVNNewDBHeader(uint16_t PageSize, uint16_t PageCountInExtent, bool Encrypted) {
  TQVNDBHeader h;
  std::copy(QVNSignature.begin(), QVNSignature.end(), h.Signature.begin());
  h.PageSize = PageSize;
  h.PageCountInExtent = PageCountInExtent;
  h.Encrypted = Encrypted;
  return h;
}

void EncodeDBHeader(const TQVNDBHeader& H, std::span<uint8_t, QVNDBHeaderSize> Out) {
  std::copy(H.Signature.begin(), H.Signature.end(), Out.begin());
  PutLEInt16(Out, 16, H.HeaderSize);
  PutLEDouble(Out, 18, H.Version);
  PutLE16(Out, 26, H.PageSize);
  PutLE16(Out, 28, H.PageCountInExtent);
  PutLEInt32(Out, 30, H.TotalPageCount);
  PutLEInt32(Out, 34, H.LastUsedPageNo);
  PutLEInt32(Out, 38, H.State);
  Out[42] = H.WriteChangesState;
  // Written as 0xFF; DecodeDBHeader reads any nonzero byte as true.
  Out[43] = H.Encrypted ? 0xFF : 0;
  CopyOut(Out, 44, H.Reserved);
}

TQVNDBHeader DecodeDBHeader(std::span<const uint8_t, QVNDBHeaderSize> In) {
  TQVNDBHeader h;
  std::copy_n(In.begin(), QVNSignatureSize, h.Signature.begin());
  h.HeaderSize = GetLEInt16(In, 16);
  h.Version = GetLEDouble(In, 18);
  h.PageSize = GetLE16(In, 26);
  h.PageCountInExtent = GetLE16(In, 28);
  h.TotalPageCount = GetLEInt32(In, 30);
  h.LastUsedPageNo = GetLEInt32(In, 34);
  h.State = GetLEInt32(In, 38);
  h.WriteChangesState = In[42];
  h.Encrypted = In[43] != 0;
  CopyIn(h.Reserved, In, 44);
  return h;
}

void EncodeCryptoHeader(const TQVNCryptoHeader& H, std::span<uint8_t, QVNCryptoHeaderSize> Out) {
  PutLEInt16(Out, 0, H.CryptoHeaderSize);
  Out[2] = H.CryptoAlgorithm;
  Out[3] = H.CryptoMode;
  CopyOut(Out, 4, H.ControlBlock);
  // The control block takes bytes 4 to 259, so the CRC follows at 260 and the reserved bytes fill
  // 264..279.
  PutLE32(Out, 260, H.ControlBlockCRC);
  CopyOut(Out, 264, H.Reserverd);
}

TQVNCryptoHeader DecodeCryptoHeader(std::span<const uint8_t, QVNCryptoHeaderSize> In) {
  TQVNCryptoHeader h;
  h.CryptoHeaderSize = GetLEInt16(In, 0);
  h.CryptoAlgorithm = In[2];
  h.CryptoMode = In[3];
  CopyIn(h.ControlBlock, In, 4);
  h.ControlBlockCRC = GetLE32(In, 260);
  CopyIn(h.Reserverd, In, 264);
  return h;
}

void QVNSealCryptoHeader(TQVNCryptoHeader& H, TQVNCryptoAlgorithm Algorithm, std::string_view Password) {
  H.CryptoAlgorithm = Algorithm;
  // The algorithm is stored before the control block is made, so it is already in H even when this
  // throws.
  if (!QVNMakeControlBlock(Algorithm, Password, H.ControlBlock, H.ControlBlockCRC))
    throw EQVNException(QVNErrControlBlockCipher, "Cannot encrypt the password control block");
}

bool QVNCheckCryptoHeaderPassword(const TQVNCryptoHeader& H, std::string_view Password) {
  // Bytes above craSquare are refused before the cast, so the cast only produces algorithm values
  // the engine knows.
  if (H.CryptoAlgorithm > craSquare) return false;
  return QVNCheckControlBlock(static_cast<TQVNCryptoAlgorithm>(H.CryptoAlgorithm), Password, H.ControlBlock,
                              H.ControlBlockCRC);
}

void EncodeLockedBytes(const TQVNLockedBytes& L, std::span<uint8_t, QVNLockedBytesSize> Out) {
  PutLEInt16(Out, 0, L.LockedByteSize);
  Out[2] = L.FSMByte;
  Out[3] = L.TablesByte;
  Out[4] = L.DBHeaderByte;
  CopyOut(Out, 5, L.Reserved);
}

TQVNLockedBytes DecodeLockedBytes(std::span<const uint8_t, QVNLockedBytesSize> In) {
  TQVNLockedBytes l;
  l.LockedByteSize = GetLEInt16(In, 0);
  l.FSMByte = In[2];
  l.TablesByte = In[3];
  l.DBHeaderByte = In[4];
  CopyIn(l.Reserved, In, 5);
  return l;
}

void EncodePageItemID(const TQVNPageItemID& ID, std::span<uint8_t, QVNPageItemIDSize> Out) {
  PutLEInt32(Out, 0, ID.PageNo);
  PutLE16(Out, 4, ID.PageItemNo);
}

TQVNPageItemID DecodePageItemID(std::span<const uint8_t, QVNPageItemIDSize> In) {
  return TQVNPageItemID{GetLEInt32(In, 0), GetLE16(In, 4)};
}

std::string_view PageTypeName(int PageType) {
  if (PageType < 0 || PageType > QVNLastPageType)
    throw EQVNException(QVNErrUnknownPageType, "Unknown Page Type: (%d)", {PageType});
  return kPageTypeNames[static_cast<size_t>(PageType)];
}

void RaiseWrongPageType(int32_t NativeErrorCode, int FoundType, int ExpectedType) {
  // An out-of-range type makes PageTypeName throw its unknown-type exception while the arguments
  // are built. That exception is then raised in place of the wrong-type one.
  throw EQVNException(NativeErrorCode, "Wrong page type. Found '%s', but expecting: '%s'",
                      {PageTypeName(FoundType), PageTypeName(ExpectedType)});
}

void EncodePageHeader(const TQVNDiskPageHeader& H, std::span<uint8_t, QVNPageHeaderSize> Out) {
  std::copy(H.Signature.begin(), H.Signature.end(), Out.begin());
  PutLEInt32(Out, 4, H.State);
  PutLE16(Out, 8, H.PageType);
  PutLEInt32(Out, 10, H.NextPageNo);
  PutLE32(Out, 14, H.CRC32);
  Out[18] = H.CRCType;
  Out[19] = H.HashType;
  Out[20] = H.Cipherype;
  Out[21] = H.MACType;
  PutLEInt32(Out, 22, H.ObjectID);
  // RecordID fills bytes 26..31 through its own 6-byte encoder.
  EncodePageItemID(H.RecordID, Out.subspan<26, QVNPageItemIDSize>());
  CopyOut(Out, 32, H.Reserved);
}

TQVNDiskPageHeader DecodePageHeader(std::span<const uint8_t, QVNPageHeaderSize> In) {
  TQVNDiskPageHeader h;
  std::copy_n(In.begin(), 4, h.Signature.begin());
  h.State = GetLEInt32(In, 4);
  h.PageType = GetLE16(In, 8);
  h.NextPageNo = GetLEInt32(In, 10);
  h.CRC32 = GetLE32(In, 14);
  h.CRCType = In[18];
  h.HashType = In[19];
  h.Cipherype = In[20];
  h.MACType = In[21];
  h.ObjectID = GetLEInt32(In, 22);
  h.RecordID = DecodePageItemID(In.subspan<26, QVNPageItemIDSize>());
  CopyIn(h.Reserved, In, 32);
  return h;
}

TQVNPrologueLayout TQVNPrologueLayout::Standard(int64_t BaseOffset) {
  TQVNPrologueLayout l;
  // Each standard offset is shifted by BaseOffset. A prologue found at 1000 puts the crypto header
  // at 1076 and the first page at 1380.
  l.OffsetToDBHeader += BaseOffset;
  l.OffsetToCryptoHeader += BaseOffset;
  l.OffsetToLockedBytes += BaseOffset;
  l.OffsetToLastObjectID += BaseOffset;
  l.OffsetToFirstPage += BaseOffset;
  return l;
}

void QVNValidateDBHeader(const TQVNDBHeader& H) {
  // The signature is checked first, so a file that is not a database raises the signature error
  // rather than the format error.
  if (!H.HasSignature())
    throw EQVNException(QVNErrInvalidSignature, "Invalid file format. Found signature: '%s', expected: '%s'",
                        {H.SignatureText(), QVNSignature});
  // Everything after this point locates records, divides by sizes or counts pages.
  if (H.HeaderSize != QVNDBHeaderSize || H.PageSize < kMinimumPageSize || H.PageCountInExtent == 0 ||
      H.TotalPageCount < 0 || H.LastUsedPageNo < -1 || H.LastUsedPageNo >= H.TotalPageCount)
    RaiseInvalidFormat(QVNErrInvalidHeaderValues);
}

void QVNValidateCryptoHeader(const TQVNCryptoHeader& H) {
  if (H.CryptoHeaderSize != QVNCryptoHeaderSize) RaiseInvalidFormat(QVNErrInvalidCryptoHeaderSize);
}

void QVNApplyLockedByteSize(TQVNPrologueLayout& Layout, int16_t LockedByteSize) {
  // The record must at least hold its own size field and the three lock targets.
  if (LockedByteSize < QVNDBHeaderByteOffset + 1) RaiseInvalidFormat(QVNErrInvalidLockedByteSize);
  // The locked bytes at 356 with size 20 put the last object identifier at 376 and the first page
  // at 380; a larger size moves both. The offsets before the locked bytes are taken from Layout as
  // given.
  Layout.OffsetToLastObjectID = Layout.OffsetToLockedBytes + LockedByteSize;
  Layout.OffsetToFirstPage = Layout.OffsetToLastObjectID + QVNLastObjectIDSize;
}

bool QVNFileHoldsAllPages(const TQVNDBHeader& H, const TQVNPrologueLayout& Layout, int64_t FileSize) {
  // The page count is widened to 64 bits before multiplying, so large counts cannot overflow 32
  // bits. For example, 10 pages of 8192 bytes in a standard layout at 0 need at least 380 + 81920
  // = 82300 bytes.
  return FileSize >= Layout.OffsetToFirstPage + static_cast<int64_t>(H.TotalPageCount) * H.PageSize;
}

}  // namespace qvn
