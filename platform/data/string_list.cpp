/*
 * Keeps an ordered list of text lines and tells listeners about changes through OnChanging and
 * OnChange. Each change calls Changing before and Changed after it. Between BeginUpdate and the
 * matching EndUpdate those calls fold into at most one OnChanging at the first change and one
 * OnChange when the outermost EndUpdate runs. Bad indexes throw std::out_of_range.
 */
#include "platform/data/string_list.h"

#include <stdexcept>

#include "platform/os/locale.h"

namespace qvn::platform {

const std::string& TStringList::Strings(int32_t Index) const {
  CheckIndex(Index, Count() - 1);
  return FLines[Index];
}

void TStringList::SetStrings(int32_t Index, const std::string& Value) {
  CheckIndex(Index, Count() - 1);
  Changing();
  FLines[Index] = Value;
  Changed();
}

int32_t TStringList::Add(const std::string& Line) {
  Insert(Count(), Line);
  // The new line is always the last, so its index is Count-1.
  return Count() - 1;
}

void TStringList::Insert(int32_t Index, const std::string& Line) {
  // Insert allows Index equal to Count, which appends; the other index checks stop at Count-1.
  CheckIndex(Index, Count());
  Changing();
  FLines.insert(FLines.begin() + Index, Line);
  Changed();
}

void TStringList::Delete(int32_t Index) {
  CheckIndex(Index, Count() - 1);
  Changing();
  FLines.erase(FLines.begin() + Index);
  Changed();
}

void TStringList::Clear() {
  // Clearing an empty list fires no events.
  if (FLines.empty()) return;
  Changing();
  FLines.clear();
  Changed();
}

int32_t TStringList::IndexOf(const std::string& Line) const {
  for (size_t i = 0; i < FLines.size(); ++i) {
    // Lines match case-insensitively, and the first match wins.
    if (SameText(FLines[i], Line)) return static_cast<int32_t>(i);
  }
  return -1;
}

std::string TStringList::Text() const {
  std::string text;
  for (const std::string& line : FLines) {
    text += line;
    // Every line, the last included, ends with a newline, so SetText(Text()) gives back the same
    // lines.
    text += '\n';
  }
  return text;
}

void TStringList::SetText(const std::string& Value) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < Value.size()) {
    size_t end = Value.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(Value.substr(start));
      break;
    }
    lines.push_back(Value.substr(start, end - start));
    // CR LF counts as one line break, while a lone CR or LF each end a line; a trailing break adds
    // no empty line.
    if (Value[end] == '\r' && end + 1 < Value.size() && Value[end + 1] == '\n') ++end;
    start = end + 1;
  }
  Assign(lines);
}

void TStringList::Assign(const TStringList& Source) {
  if (&Source == this) return;
  Assign(Source.FLines);
}

void TStringList::Assign(const std::vector<std::string>& Lines) {
  BeginUpdate();
  Changing();
  FLines = Lines;
  Changed();
  EndUpdate();
}

void TStringList::BeginUpdate() {
  // The flag resets only when the outermost update starts, so nested updates share it.
  if (FUpdateCount == 0) FChangedWhileUpdating = false;
  ++FUpdateCount;
}

void TStringList::EndUpdate() {
  // An unmatched EndUpdate is ignored.
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0 && FChangedWhileUpdating) {
    FChangedWhileUpdating = false;
    if (OnChange) OnChange(*this);
  }
}

void TStringList::Changing() {
  if (FUpdateCount > 0) {
    // Only the first change of an update tells the listener beforehand.
    if (!FChangedWhileUpdating && OnChanging) OnChanging(*this);
    return;
  }
  if (OnChanging) OnChanging(*this);
}

void TStringList::Changed() {
  if (FUpdateCount > 0) {
    FChangedWhileUpdating = true;
    return;
  }
  if (OnChange) OnChange(*this);
}

void TStringList::CheckIndex(int32_t Index, int32_t Limit) const {
  if (Index < 0 || Index > Limit) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
  }
}

}  // namespace qvn::platform
