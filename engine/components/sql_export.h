#pragma once
// The SQL script of a table's structure and rows: what the table component's
// ExportToSQL and the `qvn export` command write.
//
// The engine's own form runs again through the SQL processor and re-creates
// the table as it was: names that are not plain identifiers go in brackets,
// bytes and BLOBs as MIMETOBIN('<Base64>'), dates and times to the
// millisecond, floats with every digit they need. The portable form is
// standard SQL for other databases: standard type names, double-quoted
// names, standard literals, indexes as CREATE INDEX statements after the
// rows, column bounds as CHECK constraints and no engine-only settings.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvn {

class TQVNFieldDef;
class TQVNLocalCursor;

struct TQVNSQLExportSettings {
  bool Structure = true;             // the table definition
  bool AddDropTable = true;          // a drop statement before it
  bool BlobSettings = false;         // block size and compression of BLOB columns
  bool Data = false;                 // one INSERT per row
  bool FieldNamesInInserts = false;  // name the columns in each INSERT
  bool Indexes = true;               // the indexes, with the structure
  bool Portable = false;             // standard SQL for other databases
  std::string LineBreak = "\r\n";
};

// True for a name the script may write bare: [A-Za-z_][A-Za-z0-9_]* and no
// reserved word of the SQL lexer.
bool QVNIsPlainSQLName(std::string_view Name);

class TQVNSQLScriptWriter {
 public:
  using TSink = std::function<void(std::string_view Text)>;

  TQVNSQLScriptWriter(TQVNSQLExportSettings Settings, TSink Sink);

  // A name as the script writes it (bracketed, or double-quoted when
  // portable, when it must be).
  std::string Name(std::string_view Name) const;

  // Everything the settings ask for of the cursor's table, in the order
  // that re-creates it: structure, rows, then (portable) the indexes. The
  // definitions are the engine's own, so that a name holding ';' stays one
  // name. The rows are read from the first; the cursor is left at the end.
  void WriteTable(const std::string& TableName, TQVNLocalCursor& Cursor);
  // The script's last line break.
  void WriteEnd() { Emit(FSettings.LineBreak); }

 private:
  struct TColumn;
  struct TIndex;
  void ReadDefinitions(TQVNLocalCursor& Cursor, std::vector<TColumn>& Columns,
                       std::vector<TIndex>& Indexes) const;
  void WriteStructure(const std::string& TableName, const std::vector<TColumn>& Columns,
                      const std::vector<TIndex>& Indexes);
  std::string ColumnLine(const TColumn& Column) const;
  std::string NativeType(const TColumn& Column) const;
  std::string PortableType(const TColumn& Column) const;
  std::string DefaultText(const TColumn& Column) const;
  std::string BoundText(const TColumn& Column, bool Maximum) const;
  std::string IndexColumns(const std::vector<TColumn>& Columns, const TIndex& Index) const;
  void WritePortableIndexes(const std::string& TableName, const std::vector<TColumn>& Columns,
                            const std::vector<TIndex>& Indexes);
  void WriteRows(const std::string& TableName, TQVNLocalCursor& Cursor);
  std::string ValueText(TQVNLocalCursor& Cursor, int32_t FieldNo) const;
  std::string StringLiteral(std::string_view Text) const;
  void Emit(std::string_view Text) { FSink(Text); }

  TQVNSQLExportSettings FSettings;
  TSink FSink;
};

}  // namespace qvn
