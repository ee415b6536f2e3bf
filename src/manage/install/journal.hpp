// The undo journal of an install: every change an install makes to a game folder between its
// first placement and the receipt write, recorded as it happens so that a failure can be undone.
//
// Three kinds of entry: a file put into the game folder (with the path where the file it
// displaced was set aside, if any), a game file moved elsewhere, and a file's complete previous
// content (or its absence) taken right before the file is edited, overwritten or deleted.
// Backup copies are never journalled: they stay where they were written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "manage/foundation/error.hpp"

namespace quol::install {

// A file put at `target`; the file that stood there before was moved to `set_aside`.
struct PlacedFile {
  std::filesystem::path target;
  std::optional<std::filesystem::path> set_aside;
  bool operator==(const PlacedFile&) const = default;
};

// A game file renamed (or copied and deleted) from `from` to `to`.
struct MovedFile {
  std::filesystem::path from;
  std::filesystem::path to;
  bool operator==(const MovedFile&) const = default;
};

// A file's bytes before a change; no content when the file did not exist.
struct FileSnapshot {
  std::filesystem::path path;
  std::optional<std::string> content;
  bool operator==(const FileSnapshot&) const = default;
};

using JournalEntry = std::variant<PlacedFile, MovedFile, FileSnapshot>;

// The entries in the order the changes happened.
struct UndoJournal {
  std::vector<JournalEntry> entries;
};

// The snapshot of the file at `path`: its whole content, or none when nothing is there. Fails
// with "reading <path>: <system message>" for any other failure (a folder at the path included).
Result<FileSnapshot> snapshot_file(const std::filesystem::path& path);

// Undoes the journal newest entry first, trying every entry whatever became of the ones after
// it, and returns the error the install reports. When every undo step worked that is `failure`
// unchanged; otherwise an error with `failure`'s code and no detail, whose message is
// "<failure message>; rollback incomplete: <the undo failures joined by "; ">. Recovery files
// remain in <staging> and quol/backups".
Error rollback_install(const UndoJournal& journal, Error failure,
                       const std::filesystem::path& staging);

}  // namespace quol::install
