#pragma once
// TQVNTable: the dataset over one stored table.
//
// TableName names the table; IndexName (or IndexFieldNames) chooses the
// order of its rows; Exclusive asks for the table to be opened for this
// cursor only. The names are stored while the table is closed and take
// effect when it opens.

#include <string>

#include "engine/components/data_set.h"

namespace qvn {

// What the SQL export of a table writes (the switches the window stores).
struct TQVNExportToSqlOptions {
  bool BlobSettings = false;
  bool Data = false;
  bool FieldNamesInInserts = false;
};

class TQVNTable : public TQVNDataSet {
 public:
  explicit TQVNTable(platform::TComponent* AOwner = nullptr);
  ~TQVNTable() override;

  const std::string& TableName() const { return FTableName; }
  // Only while closed.
  void SetTableName(const std::string& Value);
  // The index name, empty when the order is given by a field list.
  std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
  void SetIndexName(const std::string& Value);
  // The ";"-separated fields of the order, empty when it is given by an index name.
  std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
  void SetIndexFieldNames(const std::string& Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  TQVNExportToSqlOptions& ExportToSqlOptions() { return FExportToSqlOptions; }

 protected:
  bool CreateCursorHandle() override;

 private:
  void SetIndex(const std::string& Value, bool FieldsIndex);

  std::string FTableName;
  std::string FIndexName;
  bool FFieldsIndex = false;
  bool FExclusive = false;
  TQVNExportToSqlOptions FExportToSqlOptions;
};

}  // namespace qvn
