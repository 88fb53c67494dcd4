#pragma once
// BLOB fields: their contents travel through the dataset's BLOB stream
// (CreateBlobStream); GetFieldData only tells whether a value is present.

#include "platform/data/field.h"

namespace qvn::platform {

// ftBlob and the other binary BLOB kinds (SetBlobType).
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* AOwner = nullptr);

  TFieldType BlobType() const { return DataType(); }
  void SetBlobType(TFieldType Value) { SetDataType(Value); }
  int64_t BlobSize() const;
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) const;
  // Set when a BLOB stream changed the value in the record being edited; the
  // dataset clears it when the change is posted or cancelled.
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }

  // The raw contents.
  std::string AsString() const override;
  void SetAsString(const std::string& Value) override;
  TVariant Value() const override;
  void SetValue(const TVariant& Value) override;

 protected:
  TBlobField(TComponent* AOwner, TFieldType DataType);
  // Shows "(BLOB)", or "(blob)" when empty; the kinds name themselves.
  void GetText(std::string& Text, bool DisplayText) const override;
  virtual const char* ClassDesc() const { return "BLOB"; }
  std::string ReadBytes() const;
  void WriteBytes(const std::string& Bytes);

 private:
  bool FModified = false;
};

// ftMemo (and ftFmtMemo, ftOraClob): UTF-8 text.
class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* AOwner = nullptr);
  TVariant Value() const override;

 protected:
  const char* ClassDesc() const override { return "MEMO"; }
};

// ftWideMemo: the stream holds UTF-16 little-endian units; the accessors
// speak UTF-8.
class TWideMemoField : public TBlobField {
 public:
  explicit TWideMemoField(TComponent* AOwner = nullptr);
  std::string AsString() const override;
  void SetAsString(const std::string& Value) override;
  TVariant Value() const override;
  void SetValue(const TVariant& Value) override;

 protected:
  const char* ClassDesc() const override { return "WIDEMEMO"; }
};

// ftGraphic: a picture's bytes.
class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* AOwner = nullptr);

 protected:
  const char* ClassDesc() const override { return "GRAPHIC"; }
};

}  // namespace qvn::platform
