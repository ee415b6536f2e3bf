// The work folders of an import run (and of other runs that build a folder before it is put at
// its name, such as a profile's fallback copies), the lock of an item's id folder, and the
// clean-up of what stopped runs left behind.
//
// Every work folder of an import (".quol-unpack-<hex>", ".quol-rar-cwd-<hex>", ".import-<hex>")
// is locked exclusively (flock) by its run while it lives and removed with everything in it when
// its owner goes. A run that was killed leaves its folders unlocked, so the next import removes
// exactly those whose lock it can take, never a live run's. Storing an item holds the exclusive
// lock of its id folder `<kind>/<id>`, and only a store writes there: the temporaries of its
// record writes and the folders it moves aside are covered by that lock, and a later import
// removes them when it can take it. Removal walks through descriptors (no path-length limit) and
// gives folders that deny their owner access back to the owner first.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "host/fs.hpp"
#include "manage/foundation/error.hpp"

namespace quol::library {

// A work folder of the running import: locked while its owner lives, removed with everything in
// it (failures ignored) when the owner goes. Move-only.
class WorkFolder {
 public:
  WorkFolder() = default;
  WorkFolder(WorkFolder&& other) noexcept
      : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}
  WorkFolder& operator=(WorkFolder&& other) noexcept;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder();

  const std::filesystem::path& path() const { return path_; }

  // Leaves the folder on disk when this object goes (its lock still goes with it), for a later
  // run's clean-up to settle: for a folder holding the only copy of something.
  void keep() { path_.clear(); }

 private:
  friend Result<WorkFolder> create_work_folder(const std::filesystem::path& parent,
                                               std::string_view word);
  std::filesystem::path path_;
  host::fs::Fd lock_;
};

// Creates a new work folder ".<word>-<12 hex digits>" in `parent` (made when missing) and locks
// it. Fails with `util::create_random_folder`'s errors or "locking <folder>: ...".
Result<WorkFolder> create_work_folder(const std::filesystem::path& parent, std::string_view word);

// Waits for the exclusive lock of an item's id folder (which must exist) and gives the open
// folder that holds it, taken again when another folder has been put at the name meanwhile.
// Fails with "locking <folder>: ...".
Result<host::fs::Fd> lock_id_folder(const std::filesystem::path& id_folder);

// Moves what stands at `path` (in a locked id folder) aside to a unique hidden name in the same
// folder and removes it there, so that the name is free at once and a stop half-way leaves
// nothing but a hidden leftover. Fails with "moving aside <path>: ..." when it cannot be moved;
// the removal's failures are ignored.
Result<void> move_aside_and_remove(const std::filesystem::path& path);

// Whether a folder entry's name is that of a work folder of `word`: ".<word>-<12 hex digits>".
bool is_work_folder_name(std::string_view name, std::string_view word);

// Removes one work folder when its lock can be taken (its run is gone); never fails.
void remove_stale_work_folder(const std::filesystem::path& folder);

// Removes from `parent` the work folders ".<word>-<12 hex digits>" (as `create_work_folder`
// names them) whose lock can be taken: their runs are gone. Never fails: what cannot be removed
// stays.
void remove_stale_work_folders(const std::filesystem::path& parent, std::string_view word);

// Removes from the library folder the leftovers of import runs that are gone: work folders
// whose lock can be taken, and, in every id folder whose lock can be taken, the temporaries of
// record writes and the folders moved aside. Never fails: what cannot be removed stays.
void remove_stale_work(const std::filesystem::path& library);

}  // namespace quol::library
