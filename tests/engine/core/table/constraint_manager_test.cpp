/*
 * Exercises the table's constraint manager through a test table fixture. Constraints given when
 * the table is made are linked to its columns and indexes, primary and unique indexes gain key
 * constraints derived from them, and CheckConstraints tests a record against the set. The
 * ConstraintTable fixture has a NOT NULL and a CHECK constraint and adds a primary and a unique
 * index before applying changes. The tests read back the derived constraints and drive each kind
 * of violation with and without raising. They also show how links to missing indexes or columns
 * fail and how unnamed column constraints get their names.
 */
#include "engine/core/table/constraint_manager.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/core/table/table_errors.h"
#include "engine/types/variant.h"
#include "tests/engine/core/table/table_test_storage.h"
#include "tests/support/expect_code.h"

namespace qvn::test {
namespace {

// NOT NULL on S named NN_S and CHECK 1 <= N <= 100 named CK_N, then a
// primary index on N and a unique index on S whose constraints are derived.
class ConstraintTable : public ::testing::Test {
 protected:
  // The table starts with no indexes. PK_IDX on N and the unique U_S on S are added and applied
  // afterwards, and their key constraints appear as C_PK$N and C_Unique$S.
  ConstraintTable() : f(TIndexes{}, &Constraints()) {
    f.Table->AddIndex(TTableFixture::MakeIndexDef({"PK_IDX", {"N"}, false, true}), f.Cursor.get());
    f.Table->AddIndex(TTableFixture::MakeIndexDef({"U_S", {"S"}, true}), f.Cursor.get());
    f.Table->ApplyChanges(kSession, false);
  }
  static const TQVNConstraintDefs& Constraints() {
    // This is a function-local static, filled only while it is empty, so it is built once and
    // every fixture is handed the same definitions.
    static TQVNConstraintDefs defs;
    if (defs.Count() == 0) {
      auto* notNull = defs.AddNotNull();
      notNull->SetName("NN_S");
      notNull->SetColumnName("S");
      auto* check = defs.AddCheck();
      check->SetName("CK_N");
      check->SetColumnName("N");
      check->MinValue().SetAsInteger(1);
      check->MaxValue().SetAsInteger(100);
    }
    return defs;
  }
  bool Check(const TRow& Row, bool Raise, bool Unique = true) {
    auto record = f.Record(Row);
    // Unique selects whether the primary and unique key constraints are checked. Raise chooses
    // between throwing and returning false.
    return f.Table->ConstraintManager().CheckConstraints(kSession, record.data(), Unique, Raise, {}, true,
                                                         nullptr);
  }
  TTableFixture f;
};

TEST_F(ConstraintTable, DerivedConstraintsAreNamedAfterTheirColumns) {
  const TQVNConstraintDefs& defs = f.Table->ConstraintManager().ConstraintDefs();
  // The two column constraints plus one key constraint for each of the two indexes make four.
  ASSERT_EQ(defs.Count(), 4);
  const auto* pk = dynamic_cast<const TQVNConstraintDefPrimary*>(defs.GetDefByName("C_PK$N"));
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(pk->IndexName(), "PK_IDX");
  EXPECT_EQ(pk->IndexObjectID(), f.IndexID("PK_IDX"));
  ASSERT_EQ(pk->Columns().size(), 1u);
  // N is field 0, so the primary key's single column carries field 0's object id.
  EXPECT_EQ(pk->Columns()[0].ColumnObjectID, f.Fields().GetFieldDef(0)->ObjectID());
  EXPECT_NE(defs.GetDefByName("C_Unique$S"), nullptr);
  // Dropping the index drops its constraint.
  f.Table->DeleteIndex(f.IndexID("U_S"), f.Cursor.get());
  EXPECT_EQ(defs.GetDefByName("C_Unique$S"), nullptr);
  // Three remain: the two column constraints and C_PK$N.
  EXPECT_EQ(defs.Count(), 3);
}

TEST_F(ConstraintTable, EachViolationHasItsCodeAndMessage) {
  // The duplicate cases below collide with this stored row, N 5 and S "a".
  f.Insert({5, "a"});
  struct TCase {
    TRow Row;
    int32_t Code;  // 0: passes
    std::string Text;
  };
  // 1 and 100 both pass, so both CHECK bounds are inclusive.
  const std::vector<TCase> cases = {
      {{1, "b"}, 0, ""},
      {{100, "b"}, 0, ""},
      {{std::nullopt, "b"}, QVNErrPKNull, "Constraint 'C_PK$N' violated. Value in field 'N' cannot be null"},
      {{6, std::nullopt},
       QVNErrNotNullViolated,
       "Constraint 'NN_S' violated. Value in field 'S' cannot be null"},
      {{0, "b"},
       QVNErrCheckBelowMin,
       "Constraint 'CK_N' violated. Value in field 'N' cannot be lower than '1'"},
      {{101, "b"},
       QVNErrCheckAboveMax,
       "Constraint 'CK_N' violated. Value in field 'N' cannot be greater than '100'"},
      {{5, "b"}, QVNErrPKDuplicate, "Primary Key constraint 'C_PK$N' violated. Duplicate found."},
      {{7, "a"}, QVNErrUniqueDuplicate, "Constraint unique 'C_Unique$S' violated. Duplicate found."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    if (c.Code == 0) {
      EXPECT_TRUE(Check(c.Row, true));
      continue;
    }
    // Each failing row is checked twice: with raising it must throw its code and text, and without
    // raising the same row must return false.
    ExpectCode([&] { Check(c.Row, true); }, c.Code, c.Text);
    EXPECT_FALSE(Check(c.Row, false));
  }
  // Without the unique test the key constraints are not looked at.
  EXPECT_TRUE(Check({5, "a"}, true, false));
  EXPECT_TRUE(Check({std::nullopt, "x"}, true, false));
}

TEST_F(ConstraintTable, ACheckWithOnlyAMinimumTakesNull) {
  auto& check = static_cast<TQVNConstraintDefCheck&>(
      *f.Table->ConstraintManager().ConstraintDefs().GetDefByName("CK_N"));
  // With the maximum null only the lower bound remains, so 1000000 passes.
  check.MaxValue().SetNull();
  const auto checkN = [&](std::optional<int32_t> N) {
    auto record = f.Record({N, "s"});
    // Only the column constraints: the key constraints are left out.
    return f.Table->ConstraintManager().CheckConstraints(kSession, record.data(), false, false, {}, true,
                                                         nullptr);
  };
  EXPECT_FALSE(checkN(0));
  EXPECT_TRUE(checkN(1));
  // A null N passes CK_N, and with the key constraints left out the primary key does not reject it
  // either.
  EXPECT_TRUE(checkN(std::nullopt));
  EXPECT_TRUE(checkN(1000000));
}

TEST(ConstraintLinks, MissingIndexesAndColumnsAreReported) {
  struct TCase {
    TQVNConstraintType Type;
    std::string Index;
    std::string Column;
    int32_t Code;
    std::string Text;
  };
  const std::vector<TCase> cases = {
      {ctPK, "NO_SUCH", "N", QVNErrPKIndexNotFound, "Index 'NO_SUCH' not found"},
      {ctUnique, "NO_SUCH", "N", QVNErrUniqueIndexNotFound, "Index 'NO_SUCH' not found"},
      {ctPK, "BY_N", "X", QVNErrPKFieldNotFound, "Field 'X' not found"},
      {ctUnique, "BY_N", "X", QVNErrUniqueFieldNotFound, "Field 'X' not found"},
      {ctNotNull, "", "X", QVNErrColumnConstraintFieldNotFound, "Field 'X' not found"},
      {ctCheck, "", "X", QVNErrColumnConstraintFieldNotFound, "Field 'X' not found"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TQVNConstraintDefs defs;
    if (c.Type == ctPK || c.Type == ctUnique) {
      // Each key constraint names the index and one column, with -1 as the column object id.
      TQVNConstraintDefUnique* def = c.Type == ctPK ? defs.AddPK() : defs.AddUnique();
      def->SetName("K");
      def->SetIndexName(c.Index);
      def->SetColumns({{c.Column, -1}});
    } else {
      TQVNColumnConstraintDef* def =
          c.Type == ctNotNull ? static_cast<TQVNColumnConstraintDef*>(defs.AddNotNull()) : defs.AddCheck();
      def->SetColumnName(c.Column);
    }
    // The only index is BY_N on N, so neither NO_SUCH nor column X can be linked, and building the
    // table throws the listed code and text.
    ExpectCode([&] { TTableFixture f(TIndexes{{"BY_N", {"N"}, true}}, &defs); }, c.Code, c.Text);
  }
}

TEST(ConstraintNames, UnnamedColumnConstraintsGetDistinctNamesThatFit) {
  for (const std::string& table : {std::string("T"), std::string(250, 'L')}) {
    TQVNConstraintDefs defs;
    // Three unnamed NOT NULL constraints on the same column must still end up with distinct names.
    for (int i = 0; i < 3; ++i) defs.AddNotNull()->SetColumnName("S");
    defs.AddCheck()->SetColumnName("N");
    // Each generated name includes the table name. The 250-character name pushes the base past the
    // length limit.
    TTableFixture f(TIndexes{}, &defs, table);
    const TQVNConstraintDefs& named = f.Table->ConstraintManager().ConstraintDefs();
    std::set<std::string> names;
    for (int32_t i = 0; i < named.Count(); ++i) {
      const std::string& name = named.GetDef(i)->Name();
      EXPECT_LE(name.size(), MaxMetaObjectNameLength);
      EXPECT_NO_THROW(CheckMetaObjectName(name));
      names.insert(name);
    }
    EXPECT_EQ(names.size(), 4u);
    const std::string base = "$C_NotNull$" + table + "$S";
    if (table == "T") {
      // The first of the equal names keeps the bare base, and the later ones add a numeric suffix.
      EXPECT_EQ(named.GetDef(0)->Name(), base);
      // The others: the base and a number from 0 to 65534.
      for (int32_t i = 1; i < 3; ++i) {
        const std::string& name = named.GetDef(i)->Name();
        ASSERT_EQ(name.substr(0, base.size()), base);
        const std::string suffix = name.substr(base.size());
        ASSERT_FALSE(suffix.empty());
        EXPECT_EQ(suffix.find_first_not_of("0123456789"), std::string::npos) << name;
        EXPECT_LE(std::stoi(suffix), 65534);
      }
      EXPECT_EQ(named.GetDef(3)->Name(), "$C_Check$T$N");
    } else {
      // A long base gives way to the suffix.
      EXPECT_EQ(named.GetDef(0)->Name(), base.substr(0, MaxMetaObjectNameLength));
      // The later names still share the base's first 200 characters ahead of their suffix.
      EXPECT_EQ(named.GetDef(1)->Name().substr(0, 200), base.substr(0, 200));
    }
  }
}

}  // namespace
}  // namespace qvn::test
