/*
 * Named int32 error codes for the codec layer, grouped by the part of it that raises them. The
 * compressed BLOB stream passes them to EQVNException together with a printf-style message. It
 * also hands its seek, read and write codes to the QVNStreamSeek, QVNStreamRead and QVNStreamWrite
 * helpers, so a failure there reports which step failed. The numbers are plain constants, so the
 * values, not the names, are what reach the caller.
 */
#pragma once
// The native error codes of the codec layer: streams, the compressed BLOB
// stream and encryption. Each code names one error (the architecture test
// holds the engine to it).

#include <cstdint>

namespace qvn {

// ---- Streams ---------------------------------------------------------------------
inline constexpr int32_t QVNErrCopyStreamRead = 10415;
inline constexpr int32_t QVNErrCopyStreamWrite = 10416;
inline constexpr int32_t QVNErrStreamSeek = 10417;
inline constexpr int32_t QVNErrStreamBlockSizeZero = 10418;

// ---- File streams ----------------------------------------------------------------
inline constexpr int32_t QVNErrCreateStreamFile = 10104;
inline constexpr int32_t QVNErrOpenStreamFile = 10105;

// ---- Compressed BLOB stream ------------------------------------------------------
inline constexpr int32_t QVNErrBlobStreamPosition = 10080;
inline constexpr int32_t QVNErrBlobStreamTooSmallForData = 10081;
inline constexpr int32_t QVNErrBlobStreamTooSmallForBlock = 10082;
inline constexpr int32_t QVNErrBlobSeekBlock = 10083;
inline constexpr int32_t QVNErrBlobDescriptor = 10084;
inline constexpr int32_t QVNErrBlobCompress = 10085;
inline constexpr int32_t QVNErrBlobReadBlock = 10086;
inline constexpr int32_t QVNErrBlobDecompress = 10087;
inline constexpr int32_t QVNErrBlobDecompressedSize = 10088;
inline constexpr int32_t QVNErrBlobChecksum = 10089;
inline constexpr int32_t QVNErrBlobReadSize = 10090;
inline constexpr int32_t QVNErrBlobBlockHeader = 10091;
inline constexpr int32_t QVNErrBlobReadBlockHeader = 10092;
inline constexpr int32_t QVNErrBlobTruncateSize = 10093;
inline constexpr int32_t QVNErrBlobSeekTruncate = 10094;
inline constexpr int32_t QVNErrBlobExtensionSize = 10098;
inline constexpr int32_t QVNErrBlobWriteBlock = 10099;
inline constexpr int32_t QVNErrBlobSeekWriteBlock = 10100;
inline constexpr int32_t QVNErrBlobSeekPosition = 10101;
inline constexpr int32_t QVNErrBlobSeekEnd = 10102;
inline constexpr int32_t QVNErrBlobSeekStart = 10103;

// ---- Encryption ------------------------------------------------------------------
inline constexpr int32_t QVNErrUnknownCryptoAlgorithmForKey = 31270;
inline constexpr int32_t QVNErrUnknownCryptoAlgorithmForCipher = 31271;

}  // namespace qvn
