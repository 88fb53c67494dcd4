/*
 * Tests the demo command, which writes a sample Ucenici table. ReadUcenici opens the written file
 * with a local session and cursor and reads every row, either in physical order or through a named
 * index. The rows are compared against QVNDemoPupils. The checks cover the variety the data needs,
 * the order each of the six indexes gives, refusing an existing file unless --force is given, and
 * exit code 2 for bad usage.
 */
#include "tools/qvn/demo_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/types/field_types.h"
#include "engine/types/variant.h"
#include "platform/os/locale.h"

namespace qvn {
namespace {

std::string TestPath(const std::string& Name) {
  // The folder is created here because the demo command is given a path inside it.
  std::filesystem::create_directories(QVN_TEST_TMP_DIR);
  return std::string(QVN_TEST_TMP_DIR) + "/qvndemo_" + Name;
}

int RunDemo(const std::vector<std::string>& Args, std::string* ErrText = nullptr) {
  std::ostringstream out, err;
  int code = QVNDemoCommand(Args, out, err);
  if (ErrText) *ErrText = err.str();
  return code;
}

struct TRow {
  std::string Name;
  // Date is only read when DateNull is false; otherwise it stays 0.
  bool DateNull = true;
  int32_t Date = 0;
  double Amount = 0;
};

// Every row of Ucenici in the order of IndexName (physical order when empty).
std::vector<TRow> ReadUcenici(const std::string& Path, const std::string& IndexName = "") {
  TQVNLocalSession session("check", Path);
  // The session is marked connected before the cursor is built on it and the table is opened.
  session.SetConnected(true);
  TQVNLocalCursor cursor(session);
  cursor.FTableName = "Ucenici";
  cursor.OpenTable();
  // The index is chosen after OpenTable; with no index name the rows come in physical order.
  if (!IndexName.empty()) cursor.SetIndexName(IndexName);
  std::vector<TRow> rows;
  cursor.InternalFirst();
  // The loop ends at the first result other than grrOK.
  while (cursor.GetRecordBuffer(grmNext) == grrOK) {
    TRow row;
    TQVNVariant v;
    // Columns are read by position: 0 is the name, 1 the date and 2 the amount.
    cursor.GetFieldValue(v, 0, true);
    row.Name = v.AsAnsiString();
    cursor.GetFieldValue(v, 1, true);
    row.DateNull = v.IsNull();
    if (!row.DateNull) row.Date = v.AsQVNDate();
    cursor.GetFieldValue(v, 2, true);
    row.Amount = v.AsDouble();
    rows.push_back(row);
  }
  return rows;
}

TEST(QVNDemoCommand, WritesUceniciWithTheVarietyTheWindowShows) {
  const std::string path = TestPath("spisak.qvn");
  std::filesystem::remove(path);
  std::string err;
  ASSERT_EQ(RunDemo({path}, &err), 0) << err;

  const std::vector<TRow> rows = ReadUcenici(path);
  const std::vector<TQVNDemoPupil> pupils = QVNDemoPupils();
  // Rows are compared to pupils by position, so physical order must follow the order of
  // QVNDemoPupils.
  ASSERT_EQ(rows.size(), pupils.size());
  EXPECT_GE(rows.size(), 18u);
  std::map<int32_t, int> perDay;
  int nullDates = 0, lowerFirst = 0, withDiacritics = 0;
  std::set<int> years;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Name, pupils[i].Name);
    EXPECT_DOUBLE_EQ(rows[i].Amount, pupils[i].Amount);
    if (rows[i].DateNull) {
      ++nullDates;
    } else {
      ++perDay[rows[i].Date];
      int year = 0, month = 0, day = 0;
      DecodeQVNDate(rows[i].Date, year, month, day);
      years.insert(year);
    }
    // Only an ASCII lower-case first byte counts here.
    if (rows[i].Name[0] >= 'a' && rows[i].Name[0] <= 'z') ++lowerFirst;
    // A byte with the high bit set belongs to a multi-byte UTF-8 sequence, so any name with a
    // non-ASCII letter is counted.
    if (std::any_of(rows[i].Name.begin(), rows[i].Name.end(), [](char c) { return (c & 0x80) != 0; }))
      ++withDiacritics;
  }
  EXPECT_EQ(nullDates, 1);
  // perDay is keyed by the encoded date value, so the lookup encodes the date the same way.
  EXPECT_GE(perDay[EncodeQVNDate(2022, 11, 20)], 2) << "the window's first date shows several rows";
  EXPECT_GE(lowerFirst, 2);
  EXPECT_GE(withDiacritics, 5);
  EXPECT_TRUE(years.count(2022) && years.count(2023)) << "dates on both sides of a year end";
}

// Each index orders its column as the collation and the NULL rule say: names
// by the locale collation (never by bytes), NULL dates before every date in
// ascending order and after them in descending order.
TEST(QVNDemoCommand, SixIndexesOrderTheirColumns) {
  const std::string path = TestPath("indexes.qvn");
  std::filesystem::remove(path);
  ASSERT_EQ(RunDemo({path}), 0);

  const auto names = [](const std::vector<TRow>& Rows) {
    std::vector<std::string> result;
    for (const TRow& r : Rows) result.push_back(r.Name);
    return result;
  };
  std::vector<std::string> byName = names(ReadUcenici(path));
  // The expected order is built independently with the locale comparison, not by byte order.
  std::sort(byName.begin(), byName.end(), [](const std::string& L, const std::string& R) {
    return platform::CompareUtf8(L, R, false) < 0;
  });
  // The index names are given in varying letter case, and the test expects each to open its index.
  EXPECT_EQ(names(ReadUcenici(path, "imeiprezimeASC")), byName);
  // Reversing the ascending list gives the expected order for the descending index.
  std::reverse(byName.begin(), byName.end());
  EXPECT_EQ(names(ReadUcenici(path, "IMEIPREZIMEdesc")), byName);

  const std::vector<TRow> dateAsc = ReadUcenici(path, "datum1uplateASC");
  EXPECT_TRUE(dateAsc.front().DateNull);
  // The first row is the NULL date, so sorting is checked from the second row on.
  EXPECT_TRUE(std::is_sorted(dateAsc.begin() + 1, dateAsc.end(),
                             [](const TRow& L, const TRow& R) { return L.Date < R.Date; }));
  const std::vector<TRow> dateDesc = ReadUcenici(path, "datum1uplateDESC");
  EXPECT_TRUE(dateDesc.back().DateNull);
  EXPECT_TRUE(std::is_sorted(dateDesc.begin(), dateDesc.end() - 1,
                             [](const TRow& L, const TRow& R) { return L.Date > R.Date; }));

  const auto byAmount = [](const TRow& L, const TRow& R) { return L.Amount < R.Amount; };
  const std::vector<TRow> amountAsc = ReadUcenici(path, "iznos1uplateASC");
  EXPECT_TRUE(std::is_sorted(amountAsc.begin(), amountAsc.end(), byAmount));
  const std::vector<TRow> amountDesc = ReadUcenici(path, "iznos1uplateDESC");
  // Checking the reverse range with an ascending comparison means the forward order is descending.
  EXPECT_TRUE(std::is_sorted(amountDesc.rbegin(), amountDesc.rend(), byAmount));
}

TEST(QVNDemoCommand, KeepsAnExistingFileUnlessForced) {
  const std::string path = TestPath("existing.qvn");
  std::filesystem::remove(path);
  ASSERT_EQ(RunDemo({path}), 0);
  // The size is recorded so the refused second run can be shown not to have changed the file.
  const auto size = std::filesystem::file_size(path);
  std::string err;
  EXPECT_EQ(RunDemo({path}, &err), 1);
  EXPECT_NE(err.find("already exists"), std::string::npos) << err;
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_EQ(RunDemo({path, "--force"}, &err), 0) << err;
  EXPECT_EQ(ReadUcenici(path).size(), QVNDemoPupils().size());
  // Nothing is left behind beside the file.
  for (const auto& entry :
       std::filesystem::directory_iterator(TestPath("").substr(0, TestPath("").rfind('/'))))
    EXPECT_EQ(entry.path().filename().string().find(".qvndemo_existing.qvn."), std::string::npos);
}

TEST(QVNDemoCommand, BadUsageExitsTwo) {
  // Three bad forms: no arguments, an unknown flag, and two paths.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--bogus", "x.qvn"}, {TestPath("a.qvn"), TestPath("b.qvn")}})
    EXPECT_EQ(RunDemo(args), 2);
}

}  // namespace
}  // namespace qvn
