// BLOB values of a disk table on a real database file: small values sharing
// pages, large values in chains of their own, at the sizes where the kind
// changes and for every compression algorithm; deletes that free exactly
// their own pages (also for the ambiguous item number 255 of old files);
// damaged pages and chains; the per-buffer cache; and an encrypted file that
// never shows a value's bytes.

#include "engine/storage/engines/disk_blob_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/little_endian.h"
#include "engine/codec/memory_stream.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/engines/small_blob_page.h"
#include "engine/storage/file/disk_page_manager.h"
#include "tests/support/expect_code.h"
#include "tests/support/file_bytes.h"

namespace qvn {
namespace {

using test::ExpectCode;
using test::NativeErrorOf;

constexpr int32_t kSession = 0;
constexpr int32_t kBlobField = 1;

// The disk page manager of a test, noting every page a session gives up.
class TCountingPageManager : public TQVNDiskPageManager {
 public:
  void RemovePage(int32_t SessionID, int32_t PageNo) override {
    Removed.push_back(PageNo);
    TQVNDiskPageManager::RemovePage(SessionID, PageNo);
  }
  std::vector<int32_t> Removed;
};

// The records of a table in memory, enough for the BLOB manager to walk them.
class TListRecordManager : public TQVNBaseRecordManager {
 public:
  std::vector<std::vector<uint8_t>> Records;

  void Empty(int32_t) override { Records.clear(); }
  bool AddRecord(int32_t, const uint8_t*, TQVNPageItemID&) override { return false; }
  bool UpdateRecord(int32_t, const uint8_t*, const TQVNPageItemID&) override { return false; }
  bool DeleteRecord(int32_t, const TQVNPageItemID&) override { return false; }
  void GetRecordBuffer(int32_t, TQVNNavigationInfo& Nav) override {
    const int32_t next = Nav.FirstPosition ? 0 : Nav.RecordID.PageNo + 1;
    if (next >= static_cast<int32_t>(Records.size())) {
      Nav.GetRecordResult = grrEOF;
      return;
    }
    std::copy(Records[next].begin(), Records[next].end(), Nav.RecordBuffer);
    Nav.RecordID = TQVNPageItemID{next, 0};
    Nav.GetRecordResult = grrOK;
  }
  int64_t GetApproximateRecNo(int32_t, const TQVNPageItemID& RecordID) override { return RecordID.PageNo; }
};

std::vector<uint8_t> RandomBytes(size_t Size, uint32_t Seed) {
  std::mt19937 random(Seed);
  std::vector<uint8_t> bytes(Size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Half noise, half repeated text, so compression has work either way.
std::vector<uint8_t> MixedBytes(size_t Size, uint32_t Seed) {
  std::vector<uint8_t> bytes = RandomBytes(Size, Seed);
  const std::string text = "pupil payments and dates; ";
  for (size_t i = Size / 2; i < Size; ++i) bytes[i] = static_cast<uint8_t>(text[i % text.size()]);
  return bytes;
}

// Table (ID INTEGER, DATA BLOB) over a new database file.
class DiskBlobTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(4096); }
  void TearDown() override { Close(); }

  void Open(uint16_t PageSize, TQVNCompressionAlgorithm Algorithm = acaNone,
            const TQVNPassword& Password = {}) {
    Close();
    Path = std::string(QVN_TEST_TMP_DIR) + "/disk_blob_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".qvn";
    std::replace(Path.begin() + static_cast<std::ptrdiff_t>(std::string(QVN_TEST_TMP_DIR).size()) + 1,
                 Path.end(), '/', '_');
    std::remove(Path.c_str());
    PM = std::make_unique<TCountingPageManager>();
    PM->CreateAndOpenDatabase(Path, Password, PageSize, 8);
    Fields = std::make_unique<TQVNBaseFieldManager>(nullptr);
    TQVNFieldDef* id = Fields->FieldDefs().AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(bftSignedInt32, 0);
    TQVNFieldDef* data = Fields->FieldDefs().AddCreated();
    data->SetName("DATA");
    data->SetFieldDefDataType(bftBlob, 0);
    data->SetBLOBCompressionAlgorithm(Algorithm);
    data->SetBLOBCompressionMode(Algorithm == acaNone ? 0 : 6);
    data->SetBLOBBlockSize(65536);
    Fields->RecalcFieldOffsets();
    Blobs = std::make_unique<TQVNDiskBlobManager>(*PM, *Fields, Records);
    Blobs->CreateBlobPageIndex();
    PM->ApplyChanges(QVNSystemSessionID);
  }
  void Close() {
    if (!PM) return;
    Blobs.reset();
    PM->CancelChanges(kSession);
    PM->CloseDatabase();
    PM.reset();
    std::remove(Path.c_str());
  }

  // Closes the file and opens it again with new managers, the BLOB page
  // index found through the saved metadata.
  void Reopen(const TQVNPassword& Password = {}) {
    TQVNMetadataWriter metadata;
    Blobs->SaveMetadata(metadata);
    Blobs.reset();
    PM->CloseDatabase();
    PM = std::make_unique<TCountingPageManager>();
    bool readOnly = false, repairNeeded = false, multiUser = false;
    PM->OpenDatabase(Path, Password, readOnly, repairNeeded, false, multiUser);
    EXPECT_FALSE(repairNeeded);
    Blobs = std::make_unique<TQVNDiskBlobManager>(*PM, *Fields, Records);
    TQVNMetadataReader reader(metadata.Bytes());
    Blobs->LoadMetadata(reader);
  }

  int32_t D() const { return PM->PageDataSize(); }

  // A record buffer whose BLOB is NULL and stored nowhere.
  std::vector<uint8_t> NewRecord() {
    std::vector<uint8_t> record(static_cast<size_t>(Fields->MemoryRecordSize()), 0);
    SetFieldNull(record.data(), kBlobField, true);
    WriteBlobLocation(Field(record), TQVNPageItemID{-1, 0xFFFF});
    return record;
  }
  uint8_t* Field(std::vector<uint8_t>& Record) {
    return Record.data() + Fields->FieldDefs().GetFieldDef(kBlobField)->MemoryOffset();
  }
  TQVNPageItemID Location(std::vector<uint8_t>& Record) { return ReadBlobLocation(Field(Record)); }

  // A record whose BLOB holds Plain, written through the cursor's stream and stored.
  std::vector<uint8_t> StorePlain(const std::vector<uint8_t>& Plain) {
    std::vector<uint8_t> record = NewRecord();
    auto stream = Blobs->CreateBlobStream(kSession, record.data(), kBlobField, bomWrite, false);
    if (!Plain.empty()) QVNStreamWrite(*stream, Plain.data(), static_cast<int64_t>(Plain.size()), 1);
    Blobs->CopyBlobFromStreamToRecordBuffer(record.data(), kBlobField, *stream);
    Blobs->WriteBlob(kSession, record.data(), kBlobField);
    return record;
  }
  // A record whose BLOB holds exactly Stored as its stored bytes.
  std::vector<uint8_t> StoreStored(const std::vector<uint8_t>& Stored) {
    std::vector<uint8_t> record = NewRecord();
    TQVNPartialTemporaryBLOBDescriptor d;
    d.NumBlocks = 1;
    d.UncompressedSize = static_cast<int64_t>(Stored.size()) + 1;  // anything above 0 is stored
    d.CompressedSize = static_cast<int64_t>(Stored.size());
    Blobs->SetDirectBlobInfoFromRecordBuffer(kSession, record.data(), kBlobField, d, Stored.data());
    Blobs->WriteBlob(kSession, record.data(), kBlobField);
    return record;
  }

  // The plain value, read through a fresh copy of the stored record.
  std::vector<uint8_t> ReadPlain(std::vector<uint8_t> Record) {
    WriteBlobHandle(Field(Record), 0);
    auto stream = Blobs->CreateBlobStream(kSession, Record.data(), kBlobField, bomRead, false);
    std::vector<uint8_t> plain(static_cast<size_t>(stream->UncompressedSize()));
    if (!plain.empty()) QVNStreamRead(*stream, plain.data(), static_cast<int64_t>(plain.size()), 1);
    Blobs->ClearBlobInRecordBuffer(Record.data(), kBlobField, true);
    return plain;
  }
  // The stored bytes, read through a fresh copy of the stored record.
  std::vector<uint8_t> ReadStored(std::vector<uint8_t> Record) {
    WriteBlobHandle(Field(Record), 0);
    TQVNMemoryStream stream;
    TQVNPartialTemporaryBLOBDescriptor d;
    Blobs->CopyBlobFromRecordBufferToStream(kSession, Record.data(), kBlobField, d, stream);
    Blobs->ClearBlobInRecordBuffer(Record.data(), kBlobField, true);
    EXPECT_EQ(d.CompressedSize, stream.Size());
    return std::vector<uint8_t>(stream.Buffer(), stream.Buffer() + stream.BufferSize());
  }

  // The page data of a page as this session sees it.
  std::vector<uint8_t> PageData(int32_t PageNo) {
    TQVNPageHolder page(*PM, PM->GetPage(kSession, PageNo, ptTableBlob, true));
    return std::vector<uint8_t>(page->PageData(), page->PageData() + page->PageDataSize());
  }
  // Changes the page data of a page in this session.
  void PatchPage(int32_t PageNo, int32_t Offset, const std::vector<uint8_t>& Bytes) {
    TQVNPageHolder page(*PM, PM->GetPage(kSession, PageNo, ptTableBlob, true));
    std::copy(Bytes.begin(), Bytes.end(), page->PageData() + Offset);
    page->SetIsDirty(true);
  }
  template <typename T>
  std::vector<uint8_t> LE(T Value) {
    std::vector<uint8_t> bytes(sizeof(T));
    PutLE<T>(bytes.data(), Value);
    return bytes;
  }

  std::string Path;
  std::unique_ptr<TCountingPageManager> PM;
  std::unique_ptr<TQVNBaseFieldManager> Fields;
  TListRecordManager Records;
  std::unique_ptr<TQVNDiskBlobManager> Blobs;
};

// ---- sizes and kinds ---------------------------------------------------------------------

// Stored sizes around the point where a value stops fitting a shared page
// (S + 24 < D), and several pages, each stored beside the others and read
// back; a value of 0 bytes stores nothing.
TEST_F(DiskBlobTest, StoredSizesAroundTheSmallLimitReadBackAndPickTheirKind) {
  struct TCase {
    int64_t Size;
    bool Large;
  };
  // Two data pages hold 2D - 32 bytes: the list then needs a page of its
  // own, starts with one byte left (and straddles), or fits exactly.
  const std::vector<TCase> cases = {{1, false},           {D() - 25, false},    {D() - 24, true},
                                    {D() - 23, true},     {2 * D() - 36, true}, {2 * D() - 33, true},
                                    {2 * D() - 32, true}, {2 * D() - 31, true}, {5 * D() + 17, true}};
  std::vector<std::vector<uint8_t>> records;
  for (size_t i = 0; i < cases.size(); ++i) {
    records.push_back(StoreStored(RandomBytes(static_cast<size_t>(cases[i].Size), static_cast<uint32_t>(i))));
    const TQVNPageItemID location = Location(records.back());
    EXPECT_GT(location.PageNo, 0) << cases[i].Size;
    EXPECT_EQ(location.PageItemNo == 0xFFFF, cases[i].Large) << cases[i].Size;
  }
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(ReadStored(records[i]),
              RandomBytes(static_cast<size_t>(cases[i].Size), static_cast<uint32_t>(i)))
        << cases[i].Size;

  std::vector<uint8_t> empty = StorePlain({});
  EXPECT_EQ(Location(empty).PageNo, -1);
  EXPECT_TRUE(IsFieldNull(empty.data(), kBlobField));
  EXPECT_EQ(Blobs->BlobCacheCount(), 0u);
  PM->ApplyChanges(kSession);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(ReadStored(records[i]),
              RandomBytes(static_cast<size_t>(cases[i].Size), static_cast<uint32_t>(i)));
}

struct TAlgorithmCase {
  TQVNCompressionAlgorithm Algorithm;
  const char* Name;
};

class DiskBlobAlgorithmTest : public DiskBlobTest, public ::testing::WithParamInterface<TAlgorithmCase> {
 protected:
  void SetUp() override { Open(4096, GetParam().Algorithm); }
};

// Plain values of many sizes go through the column's compression, into the
// file and back, byte for byte; deleting one leaves the others intact.
TEST_P(DiskBlobAlgorithmTest, ValuesReadBackByteIdenticalAndDeleteAlone) {
  const std::vector<size_t> sizes = {0,
                                     1,
                                     static_cast<size_t>(D() - 25),
                                     static_cast<size_t>(D() - 24),
                                     static_cast<size_t>(D() - 23),
                                     10000,
                                     static_cast<size_t>(3 * D() + 5),
                                     200000};
  std::vector<std::vector<uint8_t>> records;
  for (size_t i = 0; i < sizes.size(); ++i) records.push_back(StorePlain(MixedBytes(sizes[i], 100 + i)));
  PM->ApplyChanges(kSession, true);
  for (size_t i = 0; i < sizes.size(); ++i)
    EXPECT_EQ(ReadPlain(records[i]), MixedBytes(sizes[i], 100 + i)) << sizes[i];

  for (const size_t gone : {size_t{2}, size_t{5}}) {
    Blobs->DeleteBlob(kSession, records[gone].data(), kBlobField);
    EXPECT_EQ(Location(records[gone]).PageNo, -1);
  }
  PM->ApplyChanges(kSession);
  for (size_t i = 0; i < sizes.size(); ++i)
    if (i != 2 && i != 5) {
      EXPECT_EQ(ReadPlain(records[i]), MixedBytes(sizes[i], 100 + i)) << sizes[i];
    }
  EXPECT_EQ(Blobs->BlobCacheCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, DiskBlobAlgorithmTest,
                         ::testing::Values(TAlgorithmCase{acaNone, "None"}, TAlgorithmCase{acaZLIB, "ZLIB"},
                                           TAlgorithmCase{acaBZIP, "BZIP"}, TAlgorithmCase{acaPPM, "PPM"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Ten megabytes in a chain of about 2600 pages. Kept to no compression and
// ZLIB: the other algorithms take long under sanitizers and move the same bytes.
TEST_F(DiskBlobTest, TenMegabytesReadBack) {
  for (const TQVNCompressionAlgorithm algorithm : {acaNone, acaZLIB}) {
    Open(4096, algorithm);
    const std::vector<uint8_t> plain = MixedBytes(10 * 1024 * 1024, 7);
    std::vector<uint8_t> record = StorePlain(plain);
    EXPECT_EQ(Location(record).PageItemNo, 0xFFFF);
    PM->ApplyChanges(kSession, true);
    EXPECT_EQ(ReadPlain(record), plain) << algorithm;
    PM->Removed.clear();
    Blobs->DeleteBlob(kSession, record.data(), kBlobField);
    if (algorithm == acaNone) {
      EXPECT_GT(PM->Removed.size(), 2580u);
    }
    PM->ApplyChanges(kSession);
  }
}

// A stored value of 10 000 bytes on 4096-byte pages: three data pages
// holding 4024, 4056 and 1920 bytes, and the three-entry page list right
// after the last byte of the third.
TEST_F(DiskBlobTest, TenThousandBytesLayOutAsThreePagesAndTheirList) {
  const std::vector<uint8_t> stored = RandomBytes(10000, 3);
  std::vector<uint8_t> record = StoreStored(stored);
  const TQVNPageItemID location = Location(record);
  ASSERT_EQ(location.PageItemNo, 0xFFFF);
  const std::vector<uint8_t> first = PageData(location.PageNo);
  EXPECT_EQ(GetLE<int32_t>(first.data() + 2), 1);       // block count
  EXPECT_EQ(GetLE<int64_t>(first.data() + 6), 10000);   // stored size
  EXPECT_EQ(GetLE<int64_t>(first.data() + 14), 10001);  // uncompressed size
  const int32_t listPage = GetLE<int32_t>(first.data() + 22);
  EXPECT_EQ(GetLE<uint16_t>(first.data() + 26), 1920);
  EXPECT_EQ(GetLE<int32_t>(first.data() + 28), 3);
  const std::vector<uint8_t> third = PageData(listPage);
  const std::vector<int32_t> pages = {GetLE<int32_t>(third.data() + 1920),
                                      GetLE<int32_t>(third.data() + 1924),
                                      GetLE<int32_t>(third.data() + 1928)};
  EXPECT_EQ(pages[0], location.PageNo);
  EXPECT_EQ(pages[2], listPage);
  EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + 4024, first.begin() + 32));
  const std::vector<uint8_t> second = PageData(pages[1]);
  EXPECT_TRUE(std::equal(stored.begin() + 4024, stored.begin() + 8080, second.begin()));
  EXPECT_TRUE(std::equal(stored.begin() + 8080, stored.end(), third.begin()));

  PM->Removed.clear();
  Blobs->DeleteBlob(kSession, record.data(), kBlobField);
  EXPECT_EQ(std::set<int32_t>(PM->Removed.begin(), PM->Removed.end()),
            std::set<int32_t>(pages.begin(), pages.end()));
  EXPECT_EQ(PM->Removed.size(), 3u);
}

// The page list runs on into linked pages of its own when the last data page
// has no room, and all of them go with the value.
TEST_F(DiskBlobTest, ALongPageListContinuesInLinkedPages) {
  Open(512);                            // D = 472: 118 page numbers to a page
  const int64_t size = 300 * 472 - 32;  // exactly fills 300 data pages
  std::vector<uint8_t> record = StoreStored(RandomBytes(static_cast<size_t>(size), 9));
  const std::vector<uint8_t> first = PageData(Location(record).PageNo);
  EXPECT_EQ(GetLE<uint16_t>(first.data() + 26), 0);  // a list page of its own
  EXPECT_EQ(GetLE<int32_t>(first.data() + 28), 300);
  PM->ApplyChanges(kSession);
  EXPECT_EQ(ReadStored(record), RandomBytes(static_cast<size_t>(size), 9));
  PM->Removed.clear();
  Blobs->DeleteBlob(kSession, record.data(), kBlobField);
  EXPECT_EQ(PM->Removed.size(), 300u + 3u);  // 1200 list bytes take three pages
  EXPECT_EQ(std::set<int32_t>(PM->Removed.begin(), PM->Removed.end()).size(), PM->Removed.size());
}

// ---- small pages --------------------------------------------------------------------------

TEST_F(DiskBlobTest, SmallValuesSharePagesAndTheLastEntryFreesItsPage) {
  std::vector<uint8_t> a = StoreStored(RandomBytes(1000, 1));
  std::vector<uint8_t> b = StoreStored(RandomBytes(1000, 2));
  std::vector<uint8_t> c = StoreStored(RandomBytes(2500, 3));  // no room left beside a and b
  const int32_t shared = Location(a).PageNo;
  EXPECT_EQ(Location(b).PageNo, shared);
  EXPECT_NE(Location(c).PageNo, shared);
  EXPECT_EQ(Blobs->BlobPageIndex().GetBlobPageAllocatedSpace(kSession, shared), 2 * 1022);

  PM->Removed.clear();
  Blobs->DeleteBlob(kSession, a.data(), kBlobField);
  EXPECT_TRUE(PM->Removed.empty());
  EXPECT_EQ(ReadStored(b), RandomBytes(1000, 2));
  EXPECT_EQ(Blobs->BlobPageIndex().GetBlobPageAllocatedSpace(kSession, shared), 1022);
  Blobs->DeleteBlob(kSession, b.data(), kBlobField);
  EXPECT_EQ(PM->Removed, std::vector<int32_t>{shared});
  EXPECT_EQ(Blobs->BlobPageIndex().GetBlobPageAllocatedSpace(kSession, shared), -1);
  EXPECT_EQ(ReadStored(c), RandomBytes(2500, 3));
  PM->ApplyChanges(kSession);
  EXPECT_EQ(ReadStored(c), RandomBytes(2500, 3));
}

// An entry must fit the page whatever the page index says of it.
TEST_F(DiskBlobTest, AnEntryThatDoesNotFitItsPageIsRefused) {
  {
    TQVNPageHolder page(*PM, PM->AddPage(kSession, ptTableBlob));
    TQVNSmallBlobPage view(*page);
    view.Init();
    TQVNDiskBLOBCache cache;
    cache.BlobData = TQVNMemoryBuffer(4000);
    TQVNPageItemID id;
    view.AddBlob(cache, id);
    cache.BlobData = TQVNMemoryBuffer(11);
    ExpectCode([&] { view.AddBlob(cache, id, 7); }, QVNErrBlobPageFull,
               "Cannot add blob. Page is full: BlobCount=1, BlobOffset=4024, BlobSize=11, PageDataSize=4056, "
               "SizeInBlobPageIndex=7");
    cache.BlobData = TQVNMemoryBuffer(10);  // exactly to the end
    view.AddBlob(cache, id);
    EXPECT_EQ(view.UsedSize(), 4056);
    EXPECT_EQ(view.BlobCount(), 2);
  }
  // The index counts 122 bytes on the page; the page holds far more.
  std::vector<uint8_t> a = StoreStored(RandomBytes(100, 1));
  PatchPage(Location(a).PageNo, 2 + 6, LE<int64_t>(4000));
  ExpectCode([&] { StoreStored(RandomBytes(100, 2)); }, QVNErrBlobPageFull,
             "Cannot add blob. Page is full: BlobCount=1, BlobOffset=4024, BlobSize=100, PageDataSize=4056, "
             "SizeInBlobPageIndex=122");
}

// Replacing a value deletes the old one; setting it empty leaves no location.
TEST_F(DiskBlobTest, WritingAgainReplacesAndEmptyingRemoves) {
  std::vector<uint8_t> record = StoreStored(RandomBytes(100, 1));
  const int32_t page = Location(record).PageNo;
  TQVNPartialTemporaryBLOBDescriptor d;
  d.NumBlocks = 1;
  d.UncompressedSize = 9000;
  const std::vector<uint8_t> big = RandomBytes(9000, 2);
  d.CompressedSize = 9000;
  Blobs->SetDirectBlobInfoFromRecordBuffer(kSession, record.data(), kBlobField, d, big.data());
  PM->Removed.clear();
  Blobs->WriteBlob(kSession, record.data(), kBlobField);
  EXPECT_EQ(PM->Removed, std::vector<int32_t>{page});
  EXPECT_EQ(Location(record).PageItemNo, 0xFFFF);
  EXPECT_EQ(ReadStored(record), big);

  // Streams that were neither written nor resized change nothing.
  for (const TQVNBlobOpenMode mode : {bomRead, bomWrite, bomReadWrite}) {
    auto stream = Blobs->CreateBlobStream(kSession, record.data(), kBlobField, mode, false);
    stream->SetSize(stream->Size());
    Blobs->CopyBlobFromStreamToRecordBuffer(record.data(), kBlobField, *stream);
    Blobs->ClearBlobInRecordBuffer(record.data(), kBlobField, false);
    EXPECT_EQ(Blobs->BlobCacheCount(), 0u) << mode;
  }
  // A plain stream is the value itself.
  TQVNMemoryStream plain;
  QVNStreamWrite(plain, "plain text", 10, 1);
  Blobs->CopyBlobFromStreamToRecordBuffer(record.data(), kBlobField, plain);
  EXPECT_FALSE(IsFieldNull(record.data(), kBlobField));
  Blobs->WriteBlob(kSession, record.data(), kBlobField);
  EXPECT_EQ(ReadPlain(record), std::vector<uint8_t>(plain.Buffer(), plain.Buffer() + 10));
  // Cutting a read stream to nothing empties the value.
  auto stream = Blobs->CreateBlobStream(kSession, record.data(), kBlobField, bomReadWrite, false);
  stream->SetSize(0);
  Blobs->CopyBlobFromStreamToRecordBuffer(record.data(), kBlobField, *stream);
  EXPECT_TRUE(IsFieldNull(record.data(), kBlobField));
  PM->Removed.clear();
  Blobs->WriteBlob(kSession, record.data(), kBlobField);
  EXPECT_EQ(PM->Removed.size(), 1u);
  EXPECT_EQ(Location(record).PageNo, -1);
  EXPECT_EQ(Blobs->BlobCacheCount(), 0u);
}

// Item numbers start at the entry count and never take 255 or -1.
TEST_F(DiskBlobTest, ItemNumberTwoHundredFiftyFiveIsNeverGiven) {
  Open(16384);
  std::vector<std::vector<uint8_t>> records;
  std::set<uint16_t> items;
  for (int i = 0; i < 300; ++i) {
    records.push_back(StoreStored({static_cast<uint8_t>(i)}));
    EXPECT_EQ(Location(records.back()).PageNo, Location(records.front()).PageNo);
    items.insert(Location(records.back()).PageItemNo);
  }
  EXPECT_EQ(items.size(), 300u);
  EXPECT_EQ(items.count(255), 0u);
  EXPECT_EQ(items.count(0xFFFF), 0u);
  EXPECT_EQ(*items.rbegin(), 300);
  // With 255 entries again, the next number is the first free one after 255.
  for (int i = 0; i < 45; ++i)
    Blobs->DeleteBlob(kSession, records[static_cast<size_t>(i)].data(), kBlobField);
  std::vector<uint8_t> more = StoreStored({1, 2});
  EXPECT_EQ(Location(more).PageItemNo, 301);
  // Counting on from 254 in use steps over 255 too.
  Open(16384);
  for (int i = 0; i < 255; ++i) records[static_cast<size_t>(i)] = StoreStored({static_cast<uint8_t>(i)});
  Blobs->DeleteBlob(kSession, records[0].data(), kBlobField);
  std::vector<uint8_t> next = StoreStored({3});
  EXPECT_EQ(Location(next).PageItemNo, 256);
  next = StoreStored({4});
  EXPECT_EQ(Location(next).PageItemNo, 257);
  for (size_t i = 1; i < 255; ++i)
    EXPECT_EQ(ReadStored(records[i]), std::vector<uint8_t>{static_cast<uint8_t>(i)});
}

// ---- deletes that must know what they free ------------------------------------------------

// Old files may name either kind with item number 255. A chain is taken for
// one when its header looks like it and its page list starts with that page.
TEST_F(DiskBlobTest, AmbiguousItemNumberReadsAndDeletesAChain) {
  const std::vector<uint8_t> stored = RandomBytes(9000, 4);
  std::vector<uint8_t> record = StoreStored(stored);
  std::vector<uint8_t> other = StoreStored(RandomBytes(9000, 5));
  WriteBlobLocation(Field(record), TQVNPageItemID{Location(record).PageNo, 255});
  EXPECT_EQ(ReadStored(record), stored);
  PM->Removed.clear();
  Blobs->DeleteBlob(kSession, record.data(), kBlobField);
  EXPECT_EQ(PM->Removed.size(), 3u);
  EXPECT_EQ(ReadStored(other), RandomBytes(9000, 5));
}

// A small page of at least 256 entries whose first entry's bytes happen to
// look like a chain header: the guess says large, the chain is not
// confirmed, and the small entry 255 is read and deleted alone.
TEST_F(DiskBlobTest, AmbiguousItemNumberFallsBackToTheSmallEntry) {
  Open(16384);
  std::vector<std::vector<uint8_t>> records;
  for (int i = 0; i < 300; ++i) records.push_back(StoreStored(RandomBytes(8, static_cast<uint32_t>(i))));
  const int32_t page = Location(records[0]).PageNo;
  // The page as an old file has it: the entry of item 256 (the 256th value)
  // carries 255.
  std::vector<uint8_t> data = PageData(page);
  int32_t offset = 2;
  while (GetLE<uint16_t>(data.data() + offset) != 256) offset += 22 + 8;
  PatchPage(page, offset, LE<uint16_t>(255));
  // Entry 0's value as a chain header: with stored size 8 the guess sees
  // S = 8 << 16, and a listed count of 33 pages puts S between 31 and 33
  // pages of 16344 bytes; its list page number reads 0.
  PatchPage(page, 24, LE<int32_t>(0));
  PatchPage(page, 24 + 4, LE<int32_t>(33));
  std::vector<uint8_t> old = records[255];
  WriteBlobLocation(Field(old), TQVNPageItemID{page, 255});
  const std::vector<uint8_t> expected = RandomBytes(8, 255);
  // Entry 0's value changed with the patch; the others stand.
  EXPECT_EQ(ReadStored(old), expected);
  PM->Removed.clear();
  Blobs->DeleteBlob(kSession, old.data(), kBlobField);
  EXPECT_TRUE(PM->Removed.empty());
  EXPECT_EQ(
      TQVNSmallBlobPage(*TQVNPageHolder(*PM, PM->GetPage(kSession, page, ptTableBlob, true))).BlobCount(),
      299);
  for (size_t i = 1; i < records.size(); ++i)
    if (i != 255) {
      EXPECT_EQ(ReadStored(records[i]), RandomBytes(8, static_cast<uint32_t>(i))) << i;
    }
}

// A location that names neither kind frees nothing and says so.
TEST_F(DiskBlobTest, AmbiguousItemNumberOfNeitherKindFreesNothing) {
  std::vector<uint8_t> a = StoreStored(RandomBytes(10, 1));
  std::vector<uint8_t> large = StoreStored(RandomBytes(9000, 2));
  std::vector<uint8_t> stray = a;
  WriteBlobLocation(Field(stray), TQVNPageItemID{Location(a).PageNo, 255});
  PM->Removed.clear();
  ExpectCode([&] { Blobs->DeleteBlob(kSession, stray.data(), kBlobField); }, QVNErrBlobNotFound,
             "Cannot find BLOB at page " + std::to_string(Location(a).PageNo) + ", item 255");
  EXPECT_TRUE(PM->Removed.empty());
  // A chain's second page is no value of its own either.
  const std::vector<uint8_t> first = PageData(Location(large).PageNo);
  const int32_t listPage = GetLE<int32_t>(first.data() + 22);
  WriteBlobLocation(Field(stray), TQVNPageItemID{listPage, 0xFFFF});
  EXPECT_EQ(NativeErrorOf([&] { Blobs->DeleteBlob(kSession, stray.data(), kBlobField); }),
            QVNErrBlobChainDamaged);
  WriteBlobLocation(Field(stray), TQVNPageItemID{Location(a).PageNo, 0xFFFF});
  EXPECT_NE(NativeErrorOf([&] { Blobs->DeleteBlob(kSession, stray.data(), kBlobField); }), 0);
  WriteBlobLocation(Field(stray), TQVNPageItemID{Location(a).PageNo, 7});
  ExpectCode([&] { Blobs->DeleteBlob(kSession, stray.data(), kBlobField); }, QVNErrCannotFindBlobField,
             "Cannot find blob field");
  EXPECT_TRUE(PM->Removed.empty());
  EXPECT_EQ(ReadStored(a), RandomBytes(10, 1));
  EXPECT_EQ(ReadStored(large), RandomBytes(9000, 2));
}

// ---- damage -------------------------------------------------------------------------------

TEST_F(DiskBlobTest, DamagedSmallPagesAreErrors) {
  std::vector<uint8_t> a = StoreStored(RandomBytes(100, 1));
  std::vector<uint8_t> b = StoreStored(RandomBytes(100, 2));
  const int32_t page = Location(a).PageNo;
  struct TCase {
    const char* What;
    int32_t Offset;
    std::vector<uint8_t> Bytes;
  };
  const std::vector<TCase> cases = {
      {"count beyond the entries", 0, LE<uint16_t>(1000)},
      {"stored size past the page", 2 + 6, LE<int64_t>(4033)},
      {"negative stored size", 2 + 6, LE<int64_t>(-1)},
      {"huge stored size", 2 + 6, LE<int64_t>(INT64_MAX)},
  };
  const std::vector<uint8_t> clean = PageData(page);
  for (const TCase& c : cases) {
    PatchPage(page, c.Offset, c.Bytes);
    // Entry 0 damaged: b cannot be reached; a wrong count: b is found first.
    if (c.Offset != 0) {
      EXPECT_EQ(NativeErrorOf([&] { ReadStored(b); }), QVNErrBlobPageDamaged) << c.What;
    }
    EXPECT_EQ(NativeErrorOf([&] { Blobs->DeleteBlob(kSession, b.data(), kBlobField); }),
              QVNErrBlobPageDamaged)
        << c.What;
    PatchPage(page, 0, clean);
  }
  EXPECT_EQ(ReadStored(b), RandomBytes(100, 2));
}

TEST_F(DiskBlobTest, DamagedChainsAreErrorsAndFreeNothing) {
  std::vector<uint8_t> record = StoreStored(RandomBytes(10000, 1));
  const int32_t first = Location(record).PageNo;
  const std::vector<uint8_t> clean = PageData(first);
  const int32_t listPage = GetLE<int32_t>(clean.data() + 22);
  const std::vector<uint8_t> cleanList = PageData(listPage);
  struct TCase {
    const char* What;
    int32_t PageNo;
    int32_t Offset;
    std::vector<uint8_t> Bytes;
  };
  const std::vector<TCase> cases = {
      {"stored size for other page count", first, 6, LE<int64_t>(20000)},
      {"negative stored size", first, 6, LE<int64_t>(-5)},
      {"listed count", first, 28, LE<int32_t>(4)},
      {"list offset past the page", first, 26, LE<uint16_t>(4060)},
      {"list inside the stored bytes", first, 26, LE<uint16_t>(100)},
      {"list starting elsewhere", listPage, 1920, LE<int32_t>(listPage)},
      {"a page listed twice", listPage, 1924, LE<int32_t>(first)},
      {"page number 0", listPage, 1928, LE<int32_t>(0)},
  };
  for (const TCase& c : cases) {
    PatchPage(c.PageNo, c.Offset, c.Bytes);
    EXPECT_NE(NativeErrorOf([&] { ReadStored(record); }), 0) << c.What;
    PM->Removed.clear();
    EXPECT_NE(NativeErrorOf([&] { Blobs->DeleteBlob(kSession, record.data(), kBlobField); }), 0) << c.What;
    EXPECT_TRUE(PM->Removed.empty()) << c.What;
    PatchPage(first, 0, clean);
    PatchPage(listPage, 0, cleanList);
  }
  EXPECT_EQ(ReadStored(record), RandomBytes(10000, 1));
}

// ---- the cache and the cursor's stream ----------------------------------------------------

TEST_F(DiskBlobTest, CacheEntriesFollowTheirRecordBuffer) {
  std::vector<uint8_t> record = StoreStored(RandomBytes(50, 1));
  Blobs->ReadBlob(kSession, record.data(), kBlobField);
  ASSERT_NE(Blobs->BlobCache(record.data(), kBlobField), nullptr);
  ExpectCode([&] { Blobs->CheckBlobCacheReleased(); }, QVNErrBlobCacheNotReleased, "Blob cache not released");
  // A copy of the buffer names another value: the handle finds nothing for it.
  std::vector<uint8_t> other = StoreStored(RandomBytes(60, 2));
  std::copy(Field(record) + 6, Field(record) + 10, Field(other) + 6);
  EXPECT_EQ(Blobs->BlobCache(other.data(), kBlobField), nullptr);
  EXPECT_EQ(ReadStored(other), RandomBytes(60, 2));
  Blobs->ClearBlobInRecordBuffer(other.data(), kBlobField, true);
  EXPECT_NE(Blobs->BlobCache(record.data(), kBlobField), nullptr);  // not the copy's to drop

  // A modified entry stays unless the clear is forced.
  TQVNPartialTemporaryBLOBDescriptor d{1, 4, 3};
  const uint8_t bytes[3] = {1, 2, 3};
  Blobs->SetDirectBlobInfoFromRecordBuffer(kSession, record.data(), kBlobField, d, bytes);
  Blobs->ClearBlobInRecordBuffer(record.data(), kBlobField, false);
  ASSERT_NE(Blobs->BlobCache(record.data(), kBlobField), nullptr);
  const uint8_t* direct = nullptr;
  TQVNPartialTemporaryBLOBDescriptor got;
  Blobs->GetDirectBlobInfoFromRecordBuffer(kSession, record.data(), kBlobField, got, direct);
  EXPECT_EQ(got.CompressedSize, 3);
  EXPECT_EQ(got.UncompressedSize, 4);
  EXPECT_EQ(std::vector<uint8_t>(direct, direct + 3), std::vector<uint8_t>(bytes, bytes + 3));
  Blobs->ClearBlobsInRecordBuffer(record.data(), true);
  EXPECT_EQ(Blobs->BlobCacheCount(), 0u);
  Blobs->CheckBlobCacheReleased();

  // Deleting a value drops the copy read from it and keeps one the cursor set.
  Blobs->ReadBlob(kSession, record.data(), kBlobField);
  ASSERT_NE(Blobs->BlobCache(record.data(), kBlobField), nullptr);
  Blobs->DeleteBlob(kSession, record.data(), kBlobField);
  EXPECT_EQ(Blobs->BlobCacheCount(), 0u);
  EXPECT_EQ(ReadBlobHandle(Field(record)), 0u);
  Blobs->ReadBlob(kSession, other.data(), kBlobField);
  Blobs->SetDirectBlobInfoFromRecordBuffer(kSession, other.data(), kBlobField, d, bytes);
  Blobs->DeleteBlob(kSession, other.data(), kBlobField);
  EXPECT_EQ(Location(other).PageNo, -1);
  ASSERT_NE(Blobs->BlobCache(other.data(), kBlobField), nullptr);
  Blobs->WriteBlob(kSession, other.data(), kBlobField);
  EXPECT_EQ(ReadStored(other), std::vector<uint8_t>(bytes, bytes + 3));
  EXPECT_EQ(Blobs->BlobCacheCount(), 0u);

  SetFieldNull(record.data(), kBlobField, true);
  Blobs->GetDirectBlobInfoFromRecordBuffer(kSession, record.data(), kBlobField, got, direct);
  EXPECT_EQ(direct, nullptr);
  EXPECT_EQ(got.CompressedSize, 0);
}

TEST_F(DiskBlobTest, StreamsRefuseBadColumnsAndSizes) {
  std::vector<uint8_t> record = StoreStored(RandomBytes(50, 1));
  Fields->FieldDefs().GetFieldDef(kBlobField)->SetBLOBBlockSize(0);
  ExpectCode([&] { Blobs->CreateBlobStream(kSession, record.data(), kBlobField, bomRead, false); },
             QVNErrDiskBlobBlockSizeNotAllowed, "Stream block size = 0 is not allowed");
  Fields->FieldDefs().GetFieldDef(kBlobField)->SetBLOBBlockSize(65536);
  EXPECT_EQ(NativeErrorOf([&] { Blobs->CreateBlobStream(kSession, record.data(), 0, bomRead, false); }),
            QVNErrNotABlobField);

  TQVNPartialTemporaryBLOBDescriptor d{1, -1, 2};
  const uint8_t bytes[2] = {1, 2};
  Blobs->SetDirectBlobInfoFromRecordBuffer(kSession, record.data(), kBlobField, d, bytes);
  ExpectCode([&] { Blobs->CreateBlobStream(kSession, record.data(), kBlobField, bomRead, false); },
             QVNErrInvalidBlobFieldSize, "Invalid blob field size");
  EXPECT_EQ(Blobs->BlobCacheCount(), 0u);  // a failed open drops the entry
  // The same from the file.
  PatchPage(Location(record).PageNo, 2 + 14, LE<int64_t>(-1));
  ExpectCode([&] { Blobs->CreateBlobStream(kSession, record.data(), kBlobField, bomRead, false); },
             QVNErrInvalidBlobFieldSize, "Invalid blob field size");
  EXPECT_EQ(Blobs->BlobCacheCount(), 0u);

  // A location that names nothing readable gives no value.
  std::vector<uint8_t> stray = NewRecord();
  SetFieldNull(stray.data(), kBlobField, false);
  WriteBlobLocation(Field(stray), TQVNPageItemID{Location(record).PageNo, 9});
  TQVNMemoryStream sink;
  TQVNPartialTemporaryBLOBDescriptor got;
  ExpectCode([&] { Blobs->CopyBlobFromRecordBufferToStream(kSession, stray.data(), kBlobField, got, sink); },
             QVNErrCannotReadBlobToStream, "Cannot read BLOB field value");
  const uint8_t* direct = nullptr;
  ExpectCode(
      [&] { Blobs->GetDirectBlobInfoFromRecordBuffer(kSession, stray.data(), kBlobField, got, direct); },
      QVNErrCannotReadBlobDirect, "Cannot read BLOB field value");
  ExpectCode([&] { Blobs->CreateBlobStream(kSession, stray.data(), kBlobField, bomRead, false); },
             QVNErrBlobStreamPointerNil, "Pointer is nil");

  // Opened for writing only, a stream starts empty whatever the record holds.
  auto stream = Blobs->CreateBlobStream(kSession, record.data(), kBlobField, bomWrite, false);
  EXPECT_EQ(stream->Size(), 0);
  Blobs->ClearBlobsInRecordBuffer(record.data(), true);
}

// ---- the whole table ----------------------------------------------------------------------

TEST_F(DiskBlobTest, EmptyDeletesEveryRecordsBlobsAndDeleteDropsTheIndex) {
  for (int i = 0; i < 12; ++i)
    Records.Records.push_back(StoreStored(RandomBytes(i % 3 == 0 ? 9000 : 700, i)));
  Records.Records.push_back(NewRecord());
  PM->ApplyChanges(kSession);
  PM->Removed.clear();
  Blobs->Empty(kSession);
  // 4 chains of 3 pages; 8 small values of 722 bytes, five to a page.
  EXPECT_EQ(PM->Removed.size(), 4u * 3u + 2u);
  int32_t pageNo = -1;
  EXPECT_FALSE(Blobs->BlobPageIndex().FindPageForNewBlob(kSession, 100, pageNo));
  PM->ApplyChanges(kSession);

  TQVNMetadataWriter writer;
  Blobs->SaveMetadata(writer);
  TQVNDiskBlobManager reopened(*PM, *Fields, Records);
  TQVNMetadataReader reader(writer.Bytes());
  reopened.LoadMetadata(reader);
  EXPECT_EQ(reopened.BlobPageIndex().RootPageNo(), Blobs->BlobPageIndex().RootPageNo());
  Records.Records.clear();
  reopened.Delete(kSession);
  EXPECT_EQ(reopened.BlobPageIndex().RootPageNo(), -1);
}

// ---- encryption ---------------------------------------------------------------------------

// The file never shows a value's bytes when the database is encrypted; the
// same value in a plain file does show (so the scan would see it).
TEST_F(DiskBlobTest, EncryptedFilesNeverShowBlobBytes) {
  const std::string marker = "QUORVANE-SECRET-MARKER-0123456789";
  for (const bool encrypted : {false, true}) {
    Open(4096, acaNone, encrypted ? TQVNPassword{"secret", craRijndael_128} : TQVNPassword{});
    std::vector<uint8_t> small(marker.begin(), marker.end());
    std::vector<uint8_t> large = RandomBytes(3 * 4096, 11);
    std::copy(marker.begin(), marker.end(), large.begin() + 5000);
    std::vector<uint8_t> a = StorePlain(small);
    std::vector<uint8_t> b = StorePlain(large);
    PM->ApplyChanges(kSession, true);
    EXPECT_EQ(ReadPlain(a), small);
    EXPECT_EQ(ReadPlain(b), large);
    const std::vector<uint8_t> file = test::ReadFileBytes(Path);
    size_t hits = 0;
    for (auto at = file.begin();
         (at = std::search(at, file.end(), marker.begin(), marker.end())) != file.end(); ++at)
      ++hits;
    EXPECT_EQ(hits, encrypted ? 0u : 2u) << (encrypted ? "encrypted" : "plain");
    Reopen(encrypted ? TQVNPassword{"secret", craRijndael_128} : TQVNPassword{});
    EXPECT_EQ(ReadPlain(a), small);
    EXPECT_EQ(ReadPlain(b), large);
    std::vector<uint8_t> c = StorePlain(large);  // the reopened index finds room
    Blobs->DeleteBlob(kSession, a.data(), kBlobField);
    PM->ApplyChanges(kSession, true);
    EXPECT_EQ(ReadPlain(c), large);
    EXPECT_EQ(ReadPlain(b), large);
  }
}

// Values a session writes stay its own until it applies them, and a
// cancelled write leaves the file as it was.
TEST_F(DiskBlobTest, OtherSessionsSeeValuesOnlyOnceApplied) {
  constexpr int32_t kOther = 1;
  std::vector<uint8_t> kept = StoreStored(RandomBytes(300, 1));
  PM->ApplyChanges(kSession);
  std::vector<uint8_t> small = StoreStored(RandomBytes(300, 2));
  std::vector<uint8_t> large = StoreStored(RandomBytes(9000, 3));
  auto readAs = [&](int32_t Session, std::vector<uint8_t> Record) {
    WriteBlobHandle(Field(Record), 0);
    TQVNMemoryStream stream;
    TQVNPartialTemporaryBLOBDescriptor d;
    Blobs->CopyBlobFromRecordBufferToStream(Session, Record.data(), kBlobField, d, stream);
    Blobs->ClearBlobInRecordBuffer(Record.data(), kBlobField, true);
    return std::vector<uint8_t>(stream.Buffer(), stream.Buffer() + stream.BufferSize());
  };
  // The shared page of both small values: the other session has only the first.
  EXPECT_EQ(Location(small).PageNo, Location(kept).PageNo);
  EXPECT_EQ(readAs(kOther, kept), RandomBytes(300, 1));
  EXPECT_NE(NativeErrorOf([&] { readAs(kOther, small); }), 0);
  EXPECT_NE(NativeErrorOf([&] { readAs(kOther, large); }), 0);
  PM->ApplyChanges(kSession);
  EXPECT_EQ(readAs(kOther, small), RandomBytes(300, 2));
  EXPECT_EQ(readAs(kOther, large), RandomBytes(9000, 3));

  const std::vector<uint8_t> stored = kept;
  Blobs->DeleteBlob(kSession, kept.data(), kBlobField);
  EXPECT_NE(NativeErrorOf([&] { readAs(kSession, stored); }), 0);
  EXPECT_EQ(readAs(kOther, stored), RandomBytes(300, 1));
  PM->CancelChanges(kSession);
  EXPECT_EQ(readAs(kSession, stored), RandomBytes(300, 1));
  EXPECT_EQ(Blobs->BlobCacheCount(), 0u);
}

}  // namespace
}  // namespace qvn
