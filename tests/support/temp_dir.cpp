/*
 * Gives tests scratch folders that clean up after themselves, helpers that write, read and list
 * files, and ways to compare, save and put back whole trees. A failed open, write or listing in
 * the single-file and listing helpers is recorded as a non-fatal test failure and the caller still
 * gets a value; filesystem calls made without an error_code throw instead. save_folders and
 * restore_folders work as a pair: both find a folder's copy by its last path component, so the
 * folders of one call need different names.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <gtest/gtest.h>

namespace quol::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so it needs this
  // writable buffer, and afterwards the string holds the real path.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quol-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
  }
  // The canonical form, so that tests comparing canonical paths see the same text.
  root = stdfs::canonical(pattern);
}

TempDir::~TempDir() {
  // The error_code overloads keep a failed cleanup from throwing out of the destructor.
  std::error_code ec;
  // Make everything removable again (tests may have taken write access away).
  for (auto it = stdfs::recursive_directory_iterator(root, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      // The rights are added while the iterator stands on the folder, before the increment tries
      // to open it. Links are left out because permissions() would change their targets, which may
      // lie outside the root.
      stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
    }
  }
  stdfs::remove_all(root, ec);
}

stdfs::path write_file(const stdfs::path& path, std::string_view content) {
  stdfs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
  return path;
}

std::string read_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream out;
  // For an empty file this inserts nothing and sets the failbit of `out`, which does not affect
  // str().
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> names_in(const stdfs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = stdfs::directory_iterator(folder, ec); !ec && it != stdfs::directory_iterator();
       it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec)
    ADD_FAILURE() << "cannot list " << folder << ": " << ec.message();
  // Directory iteration has no specified order, so tests could not compare the list without this.
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> tree_of(const stdfs::path& folder) {
  std::map<std::string, std::string> files;
  if (!stdfs::is_directory(folder))
    return files;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      files[entry.path().lexically_relative(folder).generic_string()] = read_file(entry.path());
  }
  return files;
}

void save_folders(std::initializer_list<stdfs::path> folders, const stdfs::path& to) {
  stdfs::create_directories(to);
  for (const stdfs::path& from : folders)
    stdfs::copy(from, to / from.filename(),
                stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
}

void restore_folders(std::initializer_list<stdfs::path> folders, const stdfs::path& from) {
  for (const stdfs::path& to : folders) {
    // Removing first also drops entries made since the save. Copying onto the existing folder
    // would keep them and fail at a file already there, as no overwrite option is given.
    stdfs::remove_all(to);
    stdfs::copy(from / to.filename(), to,
                stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
  }
}

std::string differences_between(const FilesAndFolders& got, const FilesAndFolders& want,
                                std::string_view want_label) {
  // Stays empty exactly when both sides are equal, so a test can compare the result with an empty
  // string.
  std::string out;
  for (const auto& [path, bytes] : got.files) {
    auto it = want.files.find(path);
    if (it == want.files.end())
      out += "  extra file " + path + "\n";
    else if (it->second != bytes)
      out += "  changed " + path + ":\n" + bytes + "\n  " + std::string(want_label) + ":\n" +
             it->second + "\n";
  }
  for (const auto& [path, bytes] : want.files) {
    if (!got.files.contains(path))
      out += "  missing file " + path + "\n";
  }
  for (const std::string& folder : got.folders) {
    if (!want.folders.contains(folder))
      out += "  extra folder " + folder + "\n";
  }
  for (const std::string& folder : want.folders) {
    if (!got.folders.contains(folder))
      out += "  missing folder " + folder + "\n";
  }
  return out;
}

}  // namespace quol::test
