#pragma once
// A list of text lines with change notification (a query's SQL lines).
//
// OnChanging runs before and OnChange after every change; between
// BeginUpdate and the matching EndUpdate they are held back and run once when
// the outermost EndUpdate comes (only when something changed).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvn::platform {

class TStringList {
 public:
  using TNotifyEvent = std::function<void(TStringList& Sender)>;

  TStringList() = default;
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FLines.size()); }
  // "List index out of bounds (%d)" for an index outside 0..Count-1.
  const std::string& Strings(int32_t Index) const;
  void SetStrings(int32_t Index, const std::string& Value);
  const std::vector<std::string>& Lines() const { return FLines; }

  int32_t Add(const std::string& Line);
  void Insert(int32_t Index, const std::string& Line);
  void Delete(int32_t Index);
  void Clear();
  // Case-insensitive; -1 when absent.
  int32_t IndexOf(const std::string& Line) const;

  // The lines, each followed by a line break ("\n").
  std::string Text() const;
  // Splits at CR LF, LF or CR; a final line break adds no empty line.
  void SetText(const std::string& Value);
  void Assign(const TStringList& Source);
  void Assign(const std::vector<std::string>& Lines);

  void BeginUpdate();
  void EndUpdate();
  int32_t UpdateCount() const { return FUpdateCount; }

  TNotifyEvent OnChanging;
  TNotifyEvent OnChange;

 private:
  void Changing();
  void Changed();
  void CheckIndex(int32_t Index, int32_t Limit) const;

  std::vector<std::string> FLines;
  int32_t FUpdateCount = 0;
  bool FChangedWhileUpdating = false;
};

}  // namespace qvn::platform
