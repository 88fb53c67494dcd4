/*
 * Tests the metadata definition lists. These cover field record layout and type mapping, how field
 * definitions are copied, name and object-ID lookups, duplicate and over-long names, index
 * definitions built from name lists, the FindIndex search and the copying of each kind of
 * constraint. TextOf returns the text of an EQVNException raised by a call, and NativeErrorOf its
 * code. AddField builds columns from a name, type and size, and FindIndexTest sets up three
 * columns and four indexes shared by its tests.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/core/meta/meta_errors.h"
#include "engine/errors/exceptions.h"
#include "engine/types/variant.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

using test::NativeErrorOf;

std::string TextOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQVNException& e) {
    return e.Text();
  }
  // With no EQVNException, the result is an empty string; other exception types propagate.
  return "";
}

TQVNFieldDef* AddField(TQVNFieldDefs& Defs, const std::string& Name, TQVNAdvancedFieldType Type,
                       int32_t Size = 0) {
  TQVNFieldDef* f = Defs.AddCreated();
  f->SetName(Name);
  f->SetFieldDefDataType(Type, Size);
  return f;
}

TEST(FieldDefsTest, LayoutPutsNullFlagsFirstWithoutPadding) {
  for (int columns : {0, 1, 8, 9, 17}) {
    TQVNFieldDefs defs;
    for (int i = 0; i < columns; ++i) AddField(defs, "F" + std::to_string(i), aftSmallint);
    defs.RecalcFieldOffsets();
    // Each column takes one flag bit. Nine columns need two flag bytes, and with two-byte
    // smallints the record is 2 + 18 = 20 bytes.
    const int flags = (columns + 7) / 8;
    EXPECT_EQ(defs.GetMemoryRecordBufferSize(), flags + 2 * columns) << columns;
    if (columns > 0) {
      EXPECT_EQ(defs.GetFieldDef(columns - 1)->MemoryOffset(), flags + 2 * (columns - 1));
    }
  }
  TQVNFieldDefs defs;
  AddField(defs, "NAME", aftChar, 10);        // 11 bytes
  AddField(defs, "PIC", aftBlob);             // 10 in memory, 6 stored
  AddField(defs, "TEXT", aftWideString, 10);  // 22 bytes
  defs.RecalcFieldOffsets();
  // One flag byte plus the 11-byte NAME puts PIC at 12, and PIC's 10 in-memory bytes put TEXT at
  // 22. On disk PIC keeps only 6 bytes, so TEXT starts at 1 + 11 + 6 = 18. The totals are 22 + 22
  // = 44 in memory and 18 + 22 = 40 on disk.
  EXPECT_EQ(defs.GetFieldDef(1)->MemoryOffset(), 12);
  EXPECT_EQ(defs.GetFieldDef(2)->MemoryOffset(), 22);
  EXPECT_EQ(defs.GetFieldDef(2)->DiskOffset(), 18);
  EXPECT_EQ(defs.GetMemoryRecordBufferSize(), 44);
  EXPECT_EQ(defs.GetDiskRecordBufferSize(), 40);
}

TEST(FieldDefsTest, TypesWithoutACounterpartAreRefused) {
  TQVNFieldDef f;
  EXPECT_EQ(TextOf([&] { f.SetFieldDefDataType(aftUnknown, 0); }), "Unsupported data type 'Unknown'");
  EXPECT_EQ(NativeErrorOf([&] { f.SetFieldDefDataType(aftUnknown, 0); }), QVNErrNoBaseTypeForField);
  EXPECT_EQ(NativeErrorOf([&] { f.SetFieldDefDataType(bftBFile, 0); }), QVNErrNoAdvancedTypeForField);
  // bftVarchar maps to aftString, and a size of 7 takes 8 bytes in memory.
  f.SetFieldDefDataType(bftVarchar, 5);
  EXPECT_EQ(f.AdvancedFieldType(), aftString);
  f.SetFieldSize(7);
  EXPECT_EQ(f.MemoryDataSize(), 8);
  f.SetFieldDefDataType(aftGuid, 38);
  EXPECT_EQ(f.BaseFieldType(), bftChar);
}

TEST(FieldDefsTest, AssignCopiesEverythingButTheVisibleReference) {
  TQVNFieldDef source;
  source.SetName("AMOUNT");
  source.SetObjectID(12);
  // An auto-increment word column maps to bftUnsignedInt16 with two bytes.
  source.SetFieldDefDataType(aftAutoIncWord, 0);
  source.SetAutoincIncrement(5);
  source.SetAutoincCycled(true);
  source.SetFieldNoReference(3);
  TQVNVariant v;
  v.SetAsInteger(42);
  source.SetDefaultValue(v);
  TQVNFieldDef copy;
  copy.Assign(source);
  EXPECT_EQ(copy.Name(), "AMOUNT");
  EXPECT_EQ(copy.ObjectID(), 12);
  EXPECT_EQ(copy.BaseFieldType(), bftUnsignedInt16);
  EXPECT_EQ(copy.MemoryDataSize(), 2);
  EXPECT_EQ(copy.AutoincIncrement(), 5);
  EXPECT_TRUE(copy.AutoincCycled());
  EXPECT_EQ(copy.DefaultValue().AsInteger(), 42);
  // Every field is copied except FieldNoReference, which the copy leaves at 0.
  EXPECT_EQ(copy.FieldNoReference(), 0);
}

TEST(MetaObjectDefsTest, LookupsIgnoreCaseAndTakeTheFirstMatch) {
  TQVNFieldDefs defs;
  AddField(defs, "Name", aftString, 10)->SetObjectID(4);
  AddField(defs, "Čačak", aftString, 10)->SetObjectID(5);
  AddField(defs, "NAME", aftString, 10)->SetObjectID(4);
  // Name lookups ignore case, including letters outside ASCII. "NAME" at index 2 duplicates both
  // the name and the object ID of index 0, and the lookups return 0, the earlier one.
  EXPECT_EQ(defs.GetDefNumberByName("nAmE"), 0);
  EXPECT_EQ(defs.GetDefNumberByName("ČAČAK"), 1);
  EXPECT_EQ(defs.GetDefNumberByName("CITY"), -1);
  EXPECT_EQ(defs.GetDefByName("CITY"), nullptr);
  EXPECT_EQ(defs.GetDefNumberByObjectId(4), 0);
  EXPECT_EQ(defs.GetDefByObjectId(5)->Name(), "Čačak");
  EXPECT_EQ(defs.GetDefNumberByObjectId(99), -1);

  // After the move the order is NAME, Name, Čačak. Deleting index 0 leaves Name and Čačak, and
  // SetDef then replaces Čačak with CITY.
  defs.Move(2, 0);
  EXPECT_EQ(defs.GetDef(0)->Name(), "NAME");
  defs.Delete(0);
  EXPECT_EQ(defs.Count(), 2);
  auto replacement = std::make_unique<TQVNFieldDef>();
  replacement->SetName("CITY");
  defs.SetDef(1, std::move(replacement));
  EXPECT_EQ(defs.GetDefNumberByName("city"), 1);
}

TEST(MetaObjectDefsTest, AssignRefusesADuplicateNameInAnyCase) {
  TQVNFieldDefs source;
  AddField(source, "Name", aftString, 10);
  AddField(source, "City", aftString, 10);
  AddField(source, "NAME", aftInteger);
  TQVNFieldDefs copy;
  // "Name" and "NAME" collide regardless of case, and the message names the later of the two.
  EXPECT_EQ(TextOf([&] { copy.Assign(source); }), "Duplicate field name NAME");
  EXPECT_EQ(NativeErrorOf([&] { copy.Assign(source); }), QVNErrDuplicateFieldName);

  source.Delete(2);
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.GetFieldDef(1)->Name(), "City");
  // Assigning a list or a field to itself must keep its content, as the checks on count and
  // default value show.
  copy.Assign(copy);  // a list assigned to itself stays as it is
  ASSERT_EQ(copy.Count(), 2);
  TQVNVariant v;
  v.SetAsInteger(3);
  copy.GetFieldDef(0)->SetDefaultValue(v);
  copy.GetFieldDef(0)->Assign(*copy.GetFieldDef(0));
  EXPECT_EQ(copy.GetFieldDef(0)->DefaultValue().AsInteger(), 3);
}

TEST(MetaObjectDefsTest, TheBaseListCannotCreateDefinitions) {
  TQVNMetaObjectDefs list;
  // The base list has no way to create a definition, so InternalAddCreated throws.
  EXPECT_EQ(TextOf([&] { list.InternalAddCreated(); }),
            "The method 'InternalAddCreated' is not overrided in class 'TQVNMetaObjectDefs'");
  EXPECT_EQ(NativeErrorOf([&] { list.InternalAddCreated(); }), QVNErrMethodNotOverridden);
}

TEST(MetaObjectDefsTest, NamesThatCannotBeStoredAreRefusedWhenSet) {
  const std::string longest(254, 'x');
  const std::string tooLong(255, 'x');
  TQVNFieldDef field;
  field.SetName(longest);
  // 254 characters are accepted and 255 refused. A refused name leaves the previous one in place.
  EXPECT_EQ(NativeErrorOf([&] { field.SetName(tooLong); }), QVNErrNameTooLong);
  EXPECT_EQ(field.Name(), longest);  // unchanged by the refused name
  TQVNIndexDef index;
  EXPECT_EQ(NativeErrorOf([&] { index.AssignByNames({tooLong}, {"ASC"}, {"CASE"}); }), QVNErrNameTooLong);
  // A refused name in AssignByNames leaves the index with no columns.
  EXPECT_EQ(index.ColumnCount(), 0);
  TQVNConstraintDefNotNull notNull;
  EXPECT_EQ(NativeErrorOf([&] { notNull.SetNames("A", tooLong, ""); }), QVNErrNameTooLong);
  TQVNConstraintDefUnique unique;
  EXPECT_EQ(NativeErrorOf([&] { unique.SetColumns({{tooLong, 1}}); }), QVNErrNameTooLong);

  // The longest name survives the counted form of the constraint records.
  TQVNConstraintDefs constraints;
  TQVNConstraintDefCheck* check = constraints.AddCheck();
  // A 254-character name in all three name slots must come back intact after a save and load.
  check->SetNames(longest, longest, longest);
  TQVNMetadataWriter writer;
  constraints.SaveToStream(writer);
  TQVNConstraintDefs loaded;
  TQVNMetadataReader reader(writer.Bytes());
  loaded.LoadFromStream(reader);
  EXPECT_EQ(static_cast<TQVNConstraintDefCheck*>(loaded.GetConstraintDef(0))->ColumnName(), longest);
}

TEST(IndexDefsTest, AssignByNamesChecksListLengths) {
  TQVNIndexDef index;
  EXPECT_EQ(TextOf([&] {
              // The directions list is shorter than the names list, and the message gives both
              // lengths.
              index.AssignByNames({"A", "B"}, {"ASC"}, {"CASE", "CASE"});
            }),
            "Error - different list lengths. L1 = 2, L2 = 1");
  EXPECT_EQ(NativeErrorOf([&] {
              index.AssignByNames({"A", "B"}, {"ASC"}, {"CASE", "CASE"});
            }),
            QVNErrIndexDirectionsLength);
  // An empty case-rules list is reported with its own code, after the directions are found to
  // match.
  EXPECT_EQ(NativeErrorOf([&] { index.AssignByNames({"A"}, {"ASC"}, {}); }), QVNErrIndexCaseRulesLength);
  index.AssignByNames({"A", "B", "C"}, {"DESC", "desc", "ASC"}, {"NO_CASE", "no_case", "CASE"});
  EXPECT_TRUE(index.GetIndexColumn(0).Descending());
  EXPECT_FALSE(index.GetIndexColumn(1).Descending());  // the entries are exact
  // Only the exact upper-case entries "DESC" and "NO_CASE" count, so column 1 is ascending and
  // case-sensitive.
  EXPECT_TRUE(index.GetIndexColumn(0).CaseInsensitive());
  EXPECT_FALSE(index.GetIndexColumn(1).CaseInsensitive());
  EXPECT_EQ(index.GetIndexColumn(2).MaxIndexedSize(), 20);
  // Setting the column count to 1 keeps only the first column.
  index.SetColumnCount(1);
  EXPECT_EQ(index.ColumnCount(), 1);
}

class FindIndexTest : public testing::Test {
 protected:
  // The indexes get object IDs 1 to 4. Index 4 is temporary and belongs to session 7.
  void SetUp() override {
    AddField(Fields, "NAME", aftString, 30);
    AddField(Fields, "CITY", aftString, 30);
    AddField(Fields, "AGE", aftInteger);
    AddIndex("BY_NAME_CS", 1, {"NAME"}, {"ASC"}, {"CASE"});
    AddIndex("BY_NAME_CITY_CI", 2, {"NAME", "CITY"}, {"ASC", "DESC"}, {"NO_CASE", "NO_CASE"});
    AddIndex("BY_AGE_CI", 3, {"AGE"}, {"ASC"}, {"NO_CASE"});
    TQVNIndexDef* temporary = AddIndex("TEMP_CITY", 4, {"CITY"}, {"ASC"}, {"CASE"});
    temporary->SetTemporary(true);
    temporary->SetSessionID(7);
  }
  TQVNIndexDef* AddIndex(const std::string& Name, int32_t Id, const TQVNStringList& Names,
                         const TQVNStringList& Dirs, const TQVNStringList& Cases) {
    TQVNIndexDef* index = Indexes.AddCreated();
    index->SetName(Name);
    index->SetObjectID(Id);
    index->AssignByNames(Names, Dirs, Cases);
    return index;
  }
  int32_t Find(const TQVNStringList& Names, const TQVNStringList& Dirs, const TQVNStringList& Cases,
               int32_t Session = 1) {
    // The result is the matching index's object ID, or -1. AGE gives 3, the ID of BY_AGE_CI,
    // though that index sits at list position 2.
    return Indexes.FindIndex(&Names, &Dirs, Fields, Session, &Cases);
  }
  TQVNFieldDefs Fields;
  TQVNIndexDefs Indexes;
};

TEST_F(FindIndexTest, MatchesLeadingColumnsByDirectionAndCaseRule) {
  // NO_CASE needs a case-insensitive index, so the lookup skips ID 1 and matches the leading NAME
  // column of ID 2.
  EXPECT_EQ(Find({"name"}, {"ASC"}, {"NO_CASE"}), 2);  // not the case-sensitive one
  EXPECT_EQ(Find({"NAME"}, {"ASC"}, {"CASE"}), 1);
  // Empty direction and case entries accept any index, and the result is ID 1 here.
  EXPECT_EQ(Find({"NAME"}, {""}, {""}), 1);
  // Index 2 stores CITY descending, so asking for ascending fails, while "ANY" accepts it.
  EXPECT_EQ(Find({"NAME", "CITY"}, {"ASC", "ASC"}, {"NO_CASE", "NO_CASE"}), -1);
  EXPECT_EQ(Find({"NAME", "CITY"}, {"ASC", "ANY"}, {"", ""}), 2);
  EXPECT_EQ(Find({"NAME"}, {"DESC"}, {""}), -1);
  // The case rule of a non-text column only matters for NO_CASE.
  EXPECT_EQ(Find({"AGE"}, {"ASC"}, {"CASE"}), 3);
  EXPECT_EQ(Find({"CITY"}, {"ASC"}, {"CASE"}, 1), -1);  // another session's temporary index
  EXPECT_EQ(Find({"CITY"}, {"ASC"}, {"CASE"}, 7), 4);
  const TQVNStringList names = {"AGE"}, dirs = {"ASC"}, cases = {"CASE"};
  EXPECT_TRUE(Indexes.IsIndexExists(&names, &dirs, Fields, 1, &cases));
}

TEST_F(FindIndexTest, MissingOrUnequalListsAreRefused) {
  const TQVNStringList one = {"NAME"}, two = {"ASC", "ASC"};
  // Each missing list, checked in the order names, directions, case rules, has its own code, as do
  // length mismatches against the names list.
  EXPECT_EQ(NativeErrorOf([&] { Indexes.FindIndex(nullptr, &one, Fields, 1, &one); }),
            QVNErrFindIndexFieldNamesNil);
  EXPECT_EQ(NativeErrorOf([&] { Indexes.FindIndex(&one, nullptr, Fields, 1, &one); }),
            QVNErrFindIndexDirectionsNil);
  EXPECT_EQ(NativeErrorOf([&] { Indexes.FindIndex(&one, &one, Fields, 1, nullptr); }),
            QVNErrFindIndexCaseRulesNil);
  EXPECT_EQ(NativeErrorOf([&] { Indexes.FindIndex(&one, &two, Fields, 1, &one); }),
            QVNErrFindIndexDirectionsLength);
  EXPECT_EQ(NativeErrorOf([&] { Indexes.FindIndex(&one, &one, Fields, 1, &two); }),
            QVNErrFindIndexCaseRulesLength);
}

TEST(ConstraintDefsTest, AssignRecreatesEachKind) {
  TQVNConstraintDefs source;
  source.AddNotNull()->SetNames("A", "T", "S");
  TQVNConstraintDefCheck* check = source.AddCheck();
  check->SetNames("B", "T", "");
  check->MaxValue().SetAsInteger(9);
  source.AddUnique()->SetColumns({{"A", 1}});
  source.AddPK()->SetIndexName("PK");
  TQVNConstraintDefs copy;
  // Assign must recreate each constraint as its own kind, so each cast yields that kind, and must
  // copy its content: the schema name, maximum value, columns and index name.
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 4);
  EXPECT_EQ(dynamic_cast<TQVNConstraintDefNotNull*>(copy.GetConstraintDef(0))->SchemaName(), "S");
  EXPECT_EQ(dynamic_cast<TQVNConstraintDefCheck*>(copy.GetConstraintDef(1))->MaxValue().AsInteger(), 9);
  EXPECT_EQ(dynamic_cast<TQVNConstraintDefUnique*>(copy.GetConstraintDef(2))->Columns().size(), 1u);
  EXPECT_EQ(dynamic_cast<TQVNConstraintDefPrimary*>(copy.GetConstraintDef(3))->IndexName(), "PK");
}

}  // namespace
}  // namespace qvn
