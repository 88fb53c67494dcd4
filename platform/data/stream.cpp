/*
 * Builds the stream helpers on the virtual Seek and Read, and gives an in-memory stream whose
 * position may sit past the end of its data. TMemoryStream keeps its bytes in a string and a
 * position that Seek never lets drop below zero.
 */
#include "platform/data/stream.h"

#include <algorithm>
#include <cstring>

namespace qvn::platform {

int64_t TStream::Size() {
  // Size seeks to the end and back, so it relies on Seek answering the new position.
  const int64_t position = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

std::string TStream::ReadAll() {
  const int64_t size = Size();
  std::string data(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  Seek(0, soBeginning);
  const int64_t read = data.empty() ? 0 : Read(data.data(), size);
  data.resize(static_cast<size_t>(std::max<int64_t>(read, 0)));
  return data;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  const int64_t available = static_cast<int64_t>(FData.size()) - FPosition;
  // A position past the end reads no bytes rather than a negative count.
  const int64_t count = std::clamp<int64_t>(Count, 0, std::max<int64_t>(available, 0));
  if (count > 0) std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const size_t end = static_cast<size_t>(FPosition + Count);
  // Writing past the end zero-fills the gap between the old end and the position.
  if (end > FData.size()) FData.resize(end, '\0');
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition += Count;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = 0;
  if (Origin == soCurrent) base = FPosition;
  if (Origin == soEnd) base = static_cast<int64_t>(FData.size());
  FPosition = std::max<int64_t>(base + Offset, 0);
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(NewSize, 0)), '\0');
  FPosition = std::min<int64_t>(FPosition, static_cast<int64_t>(FData.size()));
}

}  // namespace qvn::platform
