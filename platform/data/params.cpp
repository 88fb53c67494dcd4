/*
 * Finds the colon-prefixed parameter names of an SQL text and keeps a list of named parameter
 * values. FindSQLParamNames walks the text once, skipping quoted text and both comment styles, and
 * ParseSQL uses its result to create each parameter the list does not have yet. TParams owns each
 * TParam through a unique_ptr, so a reference from Items, CreateParam or ParamByName stays valid
 * while its entry stays in the list. Name lookups use SameText, so ParseSQL never adds a second
 * parameter whose name differs only in letter case.
 */
#include "platform/data/params.h"

#include "platform/data/component.h"
#include "platform/data/database_error.h"
#include "platform/os/locale.h"

namespace qvn::platform {

namespace {

// Bytes from 0x80 up count as name characters, so every byte of a multi-byte UTF-8 character stays
// inside the name.
bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || u >= 0x80;
}

// Reads a quoted text starting at the quote `pos`; answers its contents with
// doubled quotes undone and moves `pos` past the closing quote (or to the end
// of an unterminated text).
std::string ReadQuoted(const std::string& SQL, size_t& pos) {
  // The quote that opened the text is also the only one that closes it, so a single quote inside
  // double quotes is plain content.
  const char quote = SQL[pos++];
  std::string text;
  while (pos < SQL.size()) {
    if (SQL[pos] == quote) {
      if (pos + 1 < SQL.size() && SQL[pos + 1] == quote) {
        text += quote;
        pos += 2;
        continue;
      }
      ++pos;
      return text;
    }
    text += SQL[pos++];
  }
  return text;
}

}  // namespace

std::vector<std::string> FindSQLParamNames(const std::string& SQL) {
  std::vector<std::string> names;
  // Empty names, as from a lone colon, are dropped, and a name already seen in any letter case is
  // not added again, so :ID and :id give one entry.
  const auto add = [&](const std::string& name) {
    if (name.empty()) return;
    for (const std::string& known : names) {
      if (SameText(known, name)) return;
    }
    names.push_back(name);
  };
  size_t pos = 0;
  while (pos < SQL.size()) {
    const char c = SQL[pos];
    if (c == '\'' || c == '"') {
      // Quoted text is skipped whole, so a colon inside a string literal or quoted identifier
      // names no parameter.
      ReadQuoted(SQL, pos);
      continue;
    }
    if (c == '-' && pos + 1 < SQL.size() && SQL[pos + 1] == '-') {
      // A line comment: a colon in it names no parameter.
      while (pos < SQL.size() && SQL[pos] != '\n' && SQL[pos] != '\r') ++pos;
      continue;
    }
    if (c == '/' && pos + 1 < SQL.size() && SQL[pos + 1] == '*') {
      const size_t end = SQL.find("*/", pos + 2);
      // An unterminated block comment swallows the rest of the text.
      pos = end == std::string::npos ? SQL.size() : end + 2;
      continue;
    }
    if (c != ':') {
      ++pos;
      continue;
    }
    // The pair is skipped together, so in x::int neither colon starts a name.
    if (pos + 1 < SQL.size() && SQL[pos + 1] == ':') {
      pos += 2;
      continue;
    }
    ++pos;
    // A quote right after the colon makes the quoted text the name, with its doubled quotes
    // undone.
    if (pos < SQL.size() && (SQL[pos] == '"' || SQL[pos] == '\'')) {
      add(ReadQuoted(SQL, pos));
      continue;
    }
    const size_t start = pos;
    while (pos < SQL.size() && IsNameChar(SQL[pos])) ++pos;
    // The name ends at the first non-name character; a colon followed by a space gives an empty
    // name, which add ignores.
    add(SQL.substr(start, pos - start));
  }
  return names;
}

TFieldType VarTypeToDataType(TVarType Type) {
  switch (Type) {
    case varBoolean:
      return ftBoolean;
    case varInteger:
      return ftInteger;
    case varInt64:
      return ftLargeint;
    case varDouble:
      return ftFloat;
    case varCurrency:
      return ftCurrency;
    case varDate:
      return ftDateTime;
    case varString:
      return ftString;
    case varBytes:
      return ftBlob;
    default:
      return ftUnknown;
  }
}

void TParam::SetValue(const TVariant& Value) {
  FBound = !Value.IsEmpty();
  // The type is only filled in while still unknown, so a typed parameter keeps its type whatever
  // kind of value it gets.
  if (FDataType == ftUnknown) FDataType = VarTypeToDataType(Value.VarType());
  FValue = Value.IsEmpty() ? TVariant::Null() : Value;
}

void TParam::Assign(const TVariant& Value, TFieldType DataType) {
  FDataType = DataType;
  FValue = Value;
  FBound = true;
}

void TParam::Assign(const TParam& Source) {
  if (&Source == this) return;
  FName = Source.FName;
  FDataType = Source.FDataType;
  FParamType = Source.FParamType;
  FValue = Source.FValue;
  FBound = Source.FBound;
}

TParam& TParams::Items(int32_t Index) const {
  if (Index < 0 || Index >= Count()) {
    DatabaseError("List index out of bounds (" + std::to_string(Index) + ")", FOwner);
  }
  return *FItems[static_cast<size_t>(Index)];
}

TParam& TParams::CreateParam(TFieldType DataType, const std::string& Name, TParamType ParamType) {
  FItems.push_back(std::make_unique<TParam>(Name, DataType, ParamType));
  return *FItems.back();
}

TParam* TParams::FindParam(const std::string& Name) const {
  for (const auto& param : FItems) {
    if (SameText(param->Name(), Name)) return param.get();
  }
  return nullptr;
}

TParam& TParams::ParamByName(const std::string& Name) const {
  TParam* param = FindParam(Name);
  if (param == nullptr) DatabaseError("Parameter '" + Name + "' not found", FOwner);
  return *param;
}

void TParams::Assign(const TParams& Source) {
  if (&Source == this) return;
  FItems.clear();
  for (const auto& param : Source.FItems) {
    // Each parameter is a separate copy, so later changes to Source do not reach this list.
    FItems.push_back(std::make_unique<TParam>());
    FItems.back()->Assign(*param);
  }
}

void TParams::AssignValues(const TParams& Source) {
  for (const auto& source : Source.FItems) {
    TParam* param = FindParam(source->Name());
    // The same object appears on both sides when Source is this list; copying it onto itself is
    // skipped.
    if (param == nullptr || param == source.get()) continue;
    const std::string name = param->Name();
    param->Assign(*source);
    // Assign also copied the source's name, so this list's own spelling is put back, e.g. ID stays
    // ID when Source says id.
    param->SetName(name);
  }
}

std::string TParams::ParseSQL(const std::string& SQL, bool DoCreate) {
  if (DoCreate) {
    for (const std::string& name : FindSQLParamNames(SQL)) {
      // Existing parameters keep their values, so parsing a text again loses no bound values;
      // parameters no longer in the text are not removed.
      if (FindParam(name) == nullptr) CreateParam(ftUnknown, name, ptUnknown);
    }
  }
  return SQL;
}

}  // namespace qvn::platform
