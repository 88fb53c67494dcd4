#include "engine/components/query.h"

#include "engine/components/components_errors.h"
#include "engine/errors/exceptions.h"

namespace qvn {

namespace {

// A colon between two double quotes joins two quoted identifiers; it is no
// parameter, so it is hidden from the parser.
constexpr std::string_view kQuotedColon = "\":\"";
constexpr std::string_view kCutColon = "\"<cut colon>\"";

std::string ReplaceAll(std::string Text, std::string_view From, std::string_view To) {
  for (size_t pos = Text.find(From); pos != std::string::npos; pos = Text.find(From, pos + To.size())) {
    Text.replace(pos, From.size(), To);
  }
  return Text;
}

}  // namespace

TQVNQuery::TQVNQuery(platform::TComponent* AOwner) : TQVNDataSet(AOwner) {
  FSQL.OnChange = [this](platform::TStringList&) { QueryChanged(); };
}

TQVNQuery::~TQVNQuery() {
  FSQL.OnChange = nullptr;
  SetActive(false);
}

void TQVNQuery::SetSQL(const std::vector<std::string>& Lines) {
  if (Lines == FSQL.Lines()) return;
  Close();
  FSQL.BeginUpdate();
  FSQL.Assign(Lines);
  FSQL.EndUpdate();
}

void TQVNQuery::QueryChanged() {
  Close();
  if (!FParamCheck) {
    FText = FSQL.Text();
    return;
  }
  platform::TParams parsed(this);
  const std::string hidden = ReplaceAll(FSQL.Text(), kQuotedColon, kCutColon);
  FText = ReplaceAll(parsed.ParseSQL(hidden, true), kCutColon, kQuotedColon);
  parsed.AssignValues(FParams);
  FParams.Assign(parsed);
}

std::unique_ptr<TQVNLocalCursor> TQVNQuery::CreateCursorHandle() {
  if (FSQL.Count() == 0) throw EQVNException(QVNErrNoSQLStatement, "No SQL statement available");
  return TQVNDataSet::CreateCursorHandle();
}

}  // namespace qvn
