// Temporary folders and file builders for tests.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quol::test {

namespace stdfs = std::filesystem;

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at scope end.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const stdfs::path& path() const { return root; }
  stdfs::path operator/(std::string_view name) const { return root / name; }

  stdfs::path root;
};

// The process's umask set to `mask` for the scope, for tests of the modes new files get.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(before_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t before_;
};

// Writes a file (creating parent folders) and returns its path.
stdfs::path write_file(const stdfs::path& path, std::string_view content);
// Reads a whole file; fails the test when it cannot be read.
std::string read_file(const stdfs::path& path);
// The names of a folder's entries, sorted; fails the test when it cannot be listed.
std::vector<std::string> names_in(const stdfs::path& folder);
// The regular files below a folder, by relative path with '/' separators, with their bytes;
// empty for a missing folder. Links and other entries are left out.
std::map<std::string, std::string> tree_of(const stdfs::path& folder);

// Copies each folder, links copied as links, to `to`/<its name>.
void save_folders(std::initializer_list<stdfs::path> folders, const stdfs::path& to);
// Puts each folder back from `from`/<its name>, replacing what is there.
void restore_folders(std::initializer_list<stdfs::path> folders, const stdfs::path& from);

// Files by path with their bytes, and folders by path, as a test compares a tree it built.
struct FilesAndFolders {
  std::map<std::string, std::string> files;
  std::set<std::string> folders;
};

// The paths where `got` differs from `want`, one line each: "extra file", "changed" (with both
// contents, `want`'s after `want_label`), "missing file", "extra folder", "missing folder".
std::string differences_between(const FilesAndFolders& got, const FilesAndFolders& want,
                                std::string_view want_label);

}  // namespace quol::test
