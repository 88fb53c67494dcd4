/*
 * Points TMPDIR at a directory of its own under QVN_TEST_TMP_DIR while the object lives, so Empty
 * shows whether anything appeared there by name. The destructor restores the old value or unsets
 * it, then deletes the directory.
 */
#pragma once
// A private, empty $TMPDIR for the temporary engine's tests, restored after.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qvn::test {

class TPrivateTempDir {
 public:
  explicit TPrivateTempDir(const std::string& Name) : FPath(std::string(QVN_TEST_TMP_DIR) + "/" + Name) {
    std::filesystem::remove_all(FPath);
    std::filesystem::create_directories(FPath);
    if (const char* old = std::getenv("TMPDIR")) FOld = old, FHadOld = true;
    setenv("TMPDIR", FPath.c_str(), 1);
  }
  ~TPrivateTempDir() {
    if (FHadOld)
      setenv("TMPDIR", FOld.c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::filesystem::remove_all(FPath);
  }
  bool Empty() const { return std::filesystem::is_empty(FPath); }

 private:
  std::string FPath;
  std::string FOld;
  bool FHadOld = false;
};

}  // namespace qvn::test
