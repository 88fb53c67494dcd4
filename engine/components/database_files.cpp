// TQVNDatabase: deleting and renaming the database's file, and writing an
// executable database (a stub followed by the database file).

#include <memory>
#include <vector>

#include "engine/components/components_errors.h"
#include "engine/components/database.h"
#include "engine/errors/exceptions.h"
#include "platform/os/os_file.h"

namespace qvn {

namespace {

// Executable databases are copied in blocks of this size.
constexpr int64_t kCopyBlockSize = 1048576;

// Opens a source for reading with the given sharing. A null file from the file system becomes a
// "Cannot open file" exception carrying the system's reason, so callers never get nullptr.
std::unique_ptr<platform::TOSFile> OpenForCopy(const std::string& FileName, platform::TOSFileShare Share) {
  platform::TOSFileSystem& files = platform::FileSystem();
  int error = 0;
  std::unique_ptr<platform::TOSFile> file = files.Open(FileName, platform::ofaRead, Share, error);
  if (file == nullptr)
    throw EQVNException(QVNErrExecutableOpen, "Cannot open file '%s': %s",
                        {FileName, files.ErrorText(error)});
  return file;
}

// Appends the whole of Source (named SourceName) to Output at Position.
void AppendFile(platform::TOSFile& Source, const std::string& SourceName, platform::TOSFile& Output,
                const std::string& OutputName, int64_t& Position) {
  platform::TOSFileSystem& files = platform::FileSystem();
  // One 1 MiB buffer is allocated per call and reused for every read.
  std::vector<uint8_t> block(static_cast<size_t>(kCopyBlockSize));
  int64_t read = 0;
  // The read offset advances by what was actually read, so a short read just continues from there.
  // The loop ends only when a read returns 0 (end of source) or on an error.
  for (int64_t at = 0;; at += read) {
    read = Source.ReadAt(block, at);
    if (read < 0)
      throw EQVNException(QVNErrExecutableCopy, "Cannot copy file '%s' into '%s': %s",
                          {SourceName, OutputName, files.ErrorText(Source.LastError())});
    if (read == 0) return;
    // Only the bytes just read are written, so a last partial block adds none of the previous
    // block's leftover bytes.
    if (!Output.WriteAt(std::span<const uint8_t>(block.data(), static_cast<size_t>(read)), Position))
      throw EQVNException(QVNErrExecutableCopy, "Cannot copy file '%s' into '%s': %s",
                          {SourceName, OutputName, files.ErrorText(Output.LastError())});
    // Position is shared by the caller's two calls, so the second source lands directly after the
    // first.
    Position += read;
  }
}

}  // namespace

// Runs the name, session and closed checks before touching the file, so an open connection is
// never deleted out from under its engine session.
void TQVNDatabase::DeleteDatabase() {
  CheckDatabaseName();
  AttachSession(true);
  CheckClosed();
  platform::TOSFileSystem& files = platform::FileSystem();
  int error = 0;
  if (!files.Delete(FDatabaseFileName, error))
    throw EQVNException(QVNErrDeleteDatabaseFile, "Cannot delete database file '%s': %s",
                        {FDatabaseFileName, files.ErrorText(error)});
}

void TQVNDatabase::RenameDatabase(const std::string& NewDatabaseFileName) {
  CheckDatabaseName();
  AttachSession(true);
  CheckClosed();
  platform::TOSFileSystem& files = platform::FileSystem();
  int error = 0;
  if (!files.Rename(FDatabaseFileName, NewDatabaseFileName, error))
    throw EQVNException(QVNErrRenameDatabaseFile, "Cannot rename database file '%s' to '%s': %s",
                        {FDatabaseFileName, NewDatabaseFileName, files.ErrorText(error)});
  // The name changes only after the rename succeeded; a failed rename leaves it pointing at the
  // untouched old file.
  FDatabaseFileName = NewDatabaseFileName;
}

void TQVNDatabase::MakeExecutableDatabase(const std::string& ExeStubFileName,
                                          const std::string& ExeDbFileName) {
  platform::TOSFileSystem& files = platform::FileSystem();
  // Both sources are opened before the output exists, so a missing stub or database fails without
  // touching ExeDbFileName. The database is opened deny-write so no writer changes it mid-copy.
  std::unique_ptr<platform::TOSFile> database = OpenForCopy(FDatabaseFileName, platform::ofsDenyWrite);
  std::unique_ptr<platform::TOSFile> stub = OpenForCopy(ExeStubFileName, platform::ofsDenyNone);
  int error = 0;
  // An existing output is reused rather than recreated; SetSize(0) below empties it so no tail of
  // a longer earlier file survives.
  std::unique_ptr<platform::TOSFile> output =
      files.Exists(ExeDbFileName)
          ? files.Open(ExeDbFileName, platform::ofaReadWrite, platform::ofsExclusive, error)
          : files.Create(ExeDbFileName, platform::ofsExclusive, error);
  if (output == nullptr)
    throw EQVNException(QVNErrExecutableCopy, "Cannot copy file '%s' into '%s': %s",
                        {ExeStubFileName, ExeDbFileName, files.ErrorText(error)});
  try {
    if (!output->SetSize(0))
      throw EQVNException(QVNErrExecutableCopy, "Cannot copy file '%s' into '%s': %s",
                          {ExeStubFileName, ExeDbFileName, files.ErrorText(output->LastError())});
    int64_t position = 0;
    AppendFile(*stub, ExeStubFileName, *output, ExeDbFileName, position);
    AppendFile(*database, FDatabaseFileName, *output, ExeDbFileName, position);
    // A refused flush or close counts as a failed copy, just like a failed write.
    if (!output->Flush() || !output->Close())
      throw EQVNException(QVNErrExecutableCopy, "Cannot copy file '%s' into '%s': %s",
                          {FDatabaseFileName, ExeDbFileName, files.ErrorText(output->LastError())});
  } catch (...) {
    // No half-written executable is left behind.
    output.reset();
    // Deletes the output even when it existed before this call. The delete's own error is ignored
    // so the original exception is what propagates.
    files.Delete(ExeDbFileName, error);
    throw;
  }
}

}  // namespace qvn
