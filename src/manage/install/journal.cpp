#include "manage/install/journal.hpp"

#include <limits>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/foundation/atomic_file.hpp"

namespace quol::install {

namespace fs = host::fs;

Result<FileSnapshot> snapshot_file(const std::filesystem::path& path) {
  auto bytes = fs::read_file(path, std::numeric_limits<std::size_t>::max());
  if (bytes)
    return FileSnapshot{path, std::move(*bytes)};
  if (bytes.error().kind == host::IoKind::NotFound)
    return FileSnapshot{path, std::nullopt};
  return std::unexpected(util::io_error("reading", path, bytes.error()));
}

namespace {

// Undoes one entry, adding the message of each step that failed to `failures`.
void undo(const PlacedFile& entry, std::vector<std::string>& failures) {
  if (auto removed = fs::remove_file(entry.target);
      !removed && removed.error().kind != host::IoKind::NotFound) {
    failures.push_back(util::io_error("undoing install", entry.target, removed.error()).message);
    return;
  }
  if (entry.set_aside) {
    if (auto back = fs::rename(*entry.set_aside, entry.target); !back)
      failures.push_back(util::io_error("restoring", entry.target, back.error()).message);
  }
}

void undo(const MovedFile& entry, std::vector<std::string>& failures) {
  if (auto back = fs::rename(entry.to, entry.from); !back)
    failures.push_back(util::io_error("restoring", entry.from, back.error()).message);
}

void undo(const FileSnapshot& entry, std::vector<std::string>& failures) {
  if (entry.content) {
    if (auto written = util::write_file_atomic(entry.path, *entry.content); !written)
      failures.push_back(written.error().message);
    return;
  }
  if (!fs::exists_nofollow(entry.path))
    return;
  if (auto removed = fs::remove_file(entry.path); !removed)
    failures.push_back(util::io_error("undoing edit", entry.path, removed.error()).message);
}

}  // namespace

Error rollback_install(const UndoJournal& journal, Error failure,
                       const std::filesystem::path& staging) {
  std::vector<std::string> failures;
  for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it)
    std::visit([&](const auto& entry) { undo(entry, failures); }, *it);
  if (failures.empty())
    return failure;
  return Error{failure.code,
               fmt::format("{}; rollback incomplete: {}. Recovery files remain in {} and "
                           "quol/backups",
                           failure.message, fmt::join(failures, "; "), util::path_display(staging)),
               nullptr};
}

}  // namespace quol::install
