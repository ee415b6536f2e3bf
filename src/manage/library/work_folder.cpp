#include "manage/library/work_folder.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "host/lock.hpp"
#include "host/random.hpp"
#include "host/tree.hpp"
#include "manage/foundation/util.hpp"

namespace quol::library {

namespace fs = host::fs;
namespace lock = host::lock;
namespace tree = host::tree;
namespace stdfs = std::filesystem;

namespace {

// The words of the work folders an import makes in the library folder.
constexpr std::array<std::string_view, 3> kWorkWords{"quol-unpack", "quol-rar-cwd", "import"};
constexpr std::size_t kWorkDigits = 12;
// The end of the temporaries of atomic record writes, and the start of a folder moved aside.
constexpr std::string_view kTemporarySuffix = ".quol-tmp";
constexpr std::string_view kAsidePrefix = ".quol-aside-";
constexpr int kAttempts = 8;

bool is_lower_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool is_import_work_folder_name(std::string_view name) {
  return std::ranges::any_of(kWorkWords,
                             [&](std::string_view word) { return is_work_folder_name(name, word); });
}

bool is_store_leftover(std::string_view name) {
  return (name.starts_with('.') && name.ends_with(kTemporarySuffix)) ||
         name.starts_with(kAsidePrefix);
}

// The folder at `path`, locked exclusively when no run holds it and the path still names it.
std::optional<fs::Fd> lock_if_free(const stdfs::path& path) {
  auto folder = tree::open_folder(path);
  if (!folder)
    return std::nullopt;
  const auto outcome = lock::try_lock(folder->get(), lock::Mode::Exclusive);
  if (!outcome || *outcome != lock::Outcome::Locked || !tree::names_file(path, folder->get()))
    return std::nullopt;
  return std::move(*folder);
}

// Removes a work folder whose run is gone, while locked: a run starting now cannot take it over.
void remove_if_free(const stdfs::path& path) {
  if (const std::optional<fs::Fd> held = lock_if_free(path))
    (void)tree::remove_tree(path);
}

// The leftovers of stopped stores in an id folder, removed under its lock.
void remove_store_leftovers(const stdfs::path& id_folder) {
  const auto entries = fs::list_dir(id_folder);
  if (!entries)
    return;
  const auto leftover = [](const fs::DirEntry& entry) { return is_store_leftover(entry.name); };
  if (std::ranges::none_of(*entries, leftover))
    return;
  const std::optional<fs::Fd> held = lock_if_free(id_folder);
  if (!held)
    return;
  for (const fs::DirEntry& entry : *entries) {
    if (leftover(entry))
      (void)tree::remove_tree(id_folder / entry.name);
  }
}

}  // namespace

// ".<word>-" and 12 lower-case hexadecimal digits, as `util::create_random_folder` names them.
bool is_work_folder_name(std::string_view name, std::string_view word) {
  const std::string prefix = fmt::format(".{}-", word);
  return name.size() == prefix.size() + kWorkDigits && name.starts_with(prefix) &&
         is_lower_hex(name.substr(prefix.size()));
}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
  if (this != &other) {
    if (!path_.empty())
      (void)tree::remove_tree(path_);
    path_ = std::exchange(other.path_, {});
    lock_ = std::move(other.lock_);
  }
  return *this;
}

WorkFolder::~WorkFolder() {
  // Removed before the lock goes, so another run's clean-up never takes it half-removed.
  if (!path_.empty())
    (void)tree::remove_tree(path_);
}

Result<WorkFolder> create_work_folder(const stdfs::path& parent, std::string_view word) {
  for (int attempt = 1;; ++attempt) {
    WorkFolder folder;
    folder.path_ = QUOL_TRY(util::create_random_folder(parent, word));
    const stdfs::path& path = folder.path_;
    // Another import's clean-up may take the new folder before it is locked: it is gone then,
    // or no longer the folder that was locked, and another one is made.
    auto opened = tree::open_folder(path);
    if (opened) {
      folder.lock_ = std::move(*opened);
      QUOL_TRY(util::in_context(lock::lock(folder.lock_.get(), lock::Mode::Exclusive), "locking",
                                path));
      if (tree::names_file(path, folder.lock_.get()))
        return folder;
    } else if (opened.error().os_code != ENOENT) {
      return std::unexpected(util::io_error("locking", path, opened.error()));
    }
    if (attempt == kAttempts) {
      return std::unexpected(util::error_new(
          ErrorCode::Io, fmt::format("locking {}: removed by another import",
                                     util::path_display(path))));
    }
  }
}

Result<fs::Fd> lock_id_folder(const stdfs::path& id_folder) {
  for (int attempt = 1;; ++attempt) {
    fs::Fd folder =
        QUOL_TRY(util::in_context(tree::open_folder(id_folder), "locking", id_folder));
    QUOL_TRY(util::in_context(lock::lock(folder.get(), lock::Mode::Exclusive), "locking",
                              id_folder));
    // The folder may have been moved away and another put at its name while the lock was
    // waited for: the lock then holds nothing, and the folder now at the name is taken.
    if (tree::names_file(id_folder, folder.get()))
      return folder;
    if (attempt == kAttempts) {
      return std::unexpected(util::error_new(
          ErrorCode::Io, fmt::format("locking {}: replaced by another import",
                                     util::path_display(id_folder))));
    }
  }
}

Result<void> move_aside_and_remove(const stdfs::path& path) {
  for (int attempt = 1;; ++attempt) {
    auto digits = host::random::hex(kWorkDigits);
    if (!digits)
      return std::unexpected(util::io_error("moving aside", path, digits.error()));
    const stdfs::path aside = path.parent_path() / fmt::format("{}{}", kAsidePrefix, *digits);
    auto moved = fs::rename_noreplace(path, aside);
    // A file system that cannot refuse a taken name: the random name is free all the same.
    if (!moved && moved.error().os_code == EINVAL)
      moved = fs::rename(path, aside);
    if (moved) {
      (void)tree::remove_tree(aside);
      return {};
    }
    if (moved.error().os_code != EEXIST || attempt == kAttempts)
      return std::unexpected(util::io_error("moving aside", path, moved.error()));
  }
}

void remove_stale_work_folder(const stdfs::path& folder) {
  remove_if_free(folder);
}

void remove_stale_work_folders(const stdfs::path& parent, std::string_view word) {
  const auto entries = fs::list_dir(parent);
  if (!entries)
    return;
  for (const fs::DirEntry& entry : *entries) {
    if (entry.type == fs::FileType::Directory && is_work_folder_name(entry.name, word))
      remove_if_free(parent / entry.name);
  }
}

void remove_stale_work(const stdfs::path& library) {
  const auto entries = fs::list_dir(library);
  if (!entries)
    return;
  for (const fs::DirEntry& entry : *entries) {
    if (entry.type != fs::FileType::Directory)
      continue;
    const stdfs::path path = library / entry.name;
    if (is_import_work_folder_name(entry.name)) {
      remove_if_free(path);
      continue;
    }
    if (entry.name.starts_with('.'))
      continue;
    // A kind folder: the id folders inside it.
    const auto ids = fs::list_dir(path);
    if (!ids)
      continue;
    for (const fs::DirEntry& id : *ids) {
      if (id.type == fs::FileType::Directory && !id.name.starts_with('.'))
        remove_store_leftovers(path / id.name);
    }
  }
}

}  // namespace quol::library
