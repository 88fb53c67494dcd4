#pragma once
// The native error codes of the B-tree layer: keys, pages, paths, the record
// index and the page indexes. Each code names one error (the architecture
// test holds the engine to it).

#include <cstdint>

namespace qvn {

// ---- Keys ------------------------------------------------------------------------
inline constexpr int32_t QVNErrCannotFindIndexField = 20043;
inline constexpr int32_t QVNErrIndexFieldsNil = 20044;
inline constexpr int32_t QVNErrCannotIndexBlob = 20295;
inline constexpr int32_t QVNErrCannotRetrieveRecordForIndex = 20170;

// ---- Pages -----------------------------------------------------------------------
inline constexpr int32_t QVNErrIndexIntegrity = 20028;
inline constexpr int32_t QVNErrIndexIntegrityNodeOrder = 20029;
inline constexpr int32_t QVNErrIndexIntegrityNodeKey = 20030;
inline constexpr int32_t QVNErrIndexCircularLinks = 20032;
inline constexpr int32_t QVNErrIndexInvalidLeftLink = 20033;
inline constexpr int32_t QVNErrIndexInvalidRightLink = 20034;
inline constexpr int32_t QVNErrIndexEntryTooLarge =
    20302;  // 20196 is the external-change error of the file header
inline constexpr int32_t QVNErrIndexInvalidPageNo = 20119;
inline constexpr int32_t QVNErrIndexInsertNodeOnLeaf = 20020;
inline constexpr int32_t QVNErrIndexDeleteNodeOnLeaf = 20024;
inline constexpr int32_t QVNErrIndexPageEmpty = 20025;

// ---- Key paths -------------------------------------------------------------------
inline constexpr int32_t QVNErrInvalidKeyPathDepth = 20051;
inline constexpr int32_t QVNErrInvalidKeyPathPage = 20052;
// A tree deeper than the path holds is refused rather than written past the array.
inline constexpr int32_t QVNErrKeyPathTooDeep = 20054;
// A bit number that no path of the tree can have.
inline constexpr int32_t QVNErrKeyPathBitNo = 20055;

// ---- Record index ----------------------------------------------------------------
inline constexpr int32_t QVNErrIndexGetRecordModeCurrent = 20053;
inline constexpr int32_t QVNErrIndexInvalidPosition = 20057;
inline constexpr int32_t QVNErrIndexEmpty = 20074;
inline constexpr int32_t QVNErrIndexRecNoTooLarge = 20075;
inline constexpr int32_t QVNErrIndexDistinctBitmapNil = 20076;
inline constexpr int32_t QVNErrIndexSearchInfoNil = 20077;
inline constexpr int32_t QVNErrIndexSearchInvalidParams = 20078;
inline constexpr int32_t QVNErrIndexDeleteEntryNotFound = 20027;
inline constexpr int32_t QVNErrIndexUpdateEntryNotFound = 20250;
inline constexpr int32_t QVNErrIndexPositionNil1 = 10384;
inline constexpr int32_t QVNErrIndexPositionNil2 = 10385;

// ---- Page indexes ----------------------------------------------------------------
inline constexpr int32_t QVNErrPageIndexNextPageInvalid = 20104;
inline constexpr int32_t QVNErrPageIndexPriorPageInvalid = 20105;
inline constexpr int32_t QVNErrPageIndexPageFull = 20106;
inline constexpr int32_t QVNErrPageIndexNegativeAmount = 20107;
inline constexpr int32_t QVNErrPageIndexInvalidItemCount = 20108;
inline constexpr int32_t QVNErrPageIndexRemoveTooLarge = 20109;
inline constexpr int32_t QVNErrPageIndexRemoveNoTree = 20110;
inline constexpr int32_t QVNErrPageIndexRemoveMissingPage = 20111;
inline constexpr int32_t QVNErrPageIndexPageEmpty = 20112;
inline constexpr int32_t QVNErrPageIndexRecNoTooLarge = 20113;
inline constexpr int32_t QVNErrPageIndexRecNoMissingPage = 20114;
inline constexpr int32_t QVNErrPageIndexNegativeRecNo = 20115;
inline constexpr int32_t QVNErrPageIndexRecNoOverflow = 20116;
inline constexpr int32_t QVNErrPageIndexCountMismatch = 20292;

}  // namespace qvn
