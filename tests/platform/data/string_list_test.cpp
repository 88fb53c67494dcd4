/*
 * Checks TStringList change notification. Each edit fires OnChanging before it and OnChange after
 * it. Nested BeginUpdate/EndUpdate pairs batch their edits into a single pair of events, and the
 * tests also cover text splitting and case-insensitive lookup.
 */
#include "platform/data/string_list.h"

#include <gtest/gtest.h>

namespace qvn::platform {
namespace {

TEST(StringListTest, EveryChangeNotifiesBeforeAndAfter) {
  TStringList list;
  std::vector<std::string> log;
  list.OnChanging = [&](TStringList& l) { log.push_back("changing " + std::to_string(l.Count())); };
  list.OnChange = [&](TStringList& l) { log.push_back("change " + std::to_string(l.Count())); };
  list.Add("select * from ucenici");
  list.Insert(0, "-- first");
  list.SetStrings(1, "select 1");
  list.Delete(0);
  list.Clear();
  list.Clear();  // nothing to clear: no notification
  // Each handler logs Count(), so "changing" shows the count before the edit and "change" the
  // count after it. SetStrings keeps the count at 2.
  EXPECT_EQ(log, (std::vector<std::string>{"changing 0", "change 1", "changing 1", "change 2", "changing 2",
                                           "change 2", "changing 2", "change 1", "changing 1", "change 0"}));
  EXPECT_THROW(list.Delete(0), std::out_of_range);
  EXPECT_THROW(list.Strings(-1), std::out_of_range);
}

TEST(StringListTest, UpdatesNotifyOnceAtTheEnd) {
  TStringList list;
  int32_t changing = 0;
  int32_t changed = 0;
  list.OnChanging = [&](TStringList&) { ++changing; };
  list.OnChange = [&](TStringList&) { ++changed; };
  list.BeginUpdate();
  list.Add("a");
  list.BeginUpdate();
  list.Add("b");
  list.EndUpdate();
  // The inner EndUpdate fires nothing; only the outermost one does.
  EXPECT_EQ(changed, 0);
  list.EndUpdate();
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(changed, 1);
  list.BeginUpdate();
  list.EndUpdate();  // nothing changed
  EXPECT_EQ(changed, 1);
  // CRLF, LF and a lone CR each end a line. Text joins the lines with LF and ends with one, and
  // IndexOf ignores case.
  list.SetText("x\r\ny\nz\r");  // one update: one notification
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(list.Text(), "x\ny\nz\n");
  EXPECT_EQ(list.IndexOf("Y"), 1);
  EXPECT_EQ(list.IndexOf("w"), -1);
}

}  // namespace
}  // namespace qvn::platform
