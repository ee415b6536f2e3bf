#include "manage/placement/work_folders.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/util.hpp"
#include "manage/placement/ownership.hpp"
#include "manage/placement/run_values.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

namespace {

constexpr std::string_view kReceiptName = "receipt.json";

stdfs::path recovery_file(const stdfs::path& game) {
  return game / "quol" / "state" / "placement-recovery.json";
}

// Writes the recovery folders of the game folder; without any, the record file goes.
Result<void> write_recovery_folders(const stdfs::path& game,
                                    const std::vector<stdfs::path>& folders) {
  const stdfs::path file = recovery_file(game);
  QUOL_TRY(check_safe_path(game, file));
  if (!folders.empty())
    return util::write_json(file, folders);
  auto removed = fs::remove_file(file);
  if (!removed && removed.error().kind != host::IoKind::NotFound)
    return std::unexpected(util::io_error("removing", file, removed.error()));
  return {};
}

// The work folder beside the free place `target` that holds the copy belonging there: a
// placement's parked older copy (old/) or a removal's taken copy (removed/), its receipt naming
// `target`. The repair that every run starts with moves such a copy back; one still waiting after
// it is a copy that could not be moved back, recorded for recovery or not.
std::optional<stdfs::path> folder_with_waiting_copy(const stdfs::path& game,
                                                    const stdfs::path& target) {
  const stdfs::path parent = target.parent_path();
  if (parent.empty() || target.filename().empty() || fs::exists_nofollow(target))
    return std::nullopt;
  auto entries = fs::list_dir(parent);
  if (!entries)
    return std::nullopt;
  for (const fs::DirEntry& entry : *entries) {
    if (entry.type != fs::FileType::Directory)
      continue;
    const char* copy = is_work_folder_name(entry.name, kPlaceWorkPrefix)    ? "old"
                       : is_work_folder_name(entry.name, kRemoveWorkPrefix) ? "removed"
                                                                           : nullptr;
    const stdfs::path work = parent / entry.name;
    if (copy == nullptr || !fs::exists_nofollow(work / copy))
      continue;
    const std::optional<records::Placement> receipt = read_work_receipt_in(game, work);
    if (receipt && util::same_components(receipt->path, target))
      return work;
  }
  return std::nullopt;
}

}  // namespace

bool is_work_folder_name(std::string_view name, std::string_view prefix) {
  constexpr std::size_t kDigits = 12;
  if (name.size() != prefix.size() + 2 + kDigits || !name.starts_with('.') ||
      name.substr(1, prefix.size()) != prefix || name[prefix.size() + 1] != '-')
    return false;
  return name.substr(prefix.size() + 2).find_first_not_of("0123456789abcdef") ==
         std::string_view::npos;
}

Result<void> write_work_receipt(const stdfs::path& work, const records::Placement& receipt) {
  return util::write_json(work / kReceiptName, receipt);
}

std::optional<records::Placement> read_work_receipt(const stdfs::path& work) {
  auto read = util::read_json<records::Placement>(work / kReceiptName);
  if (!read)
    return std::nullopt;
  return std::move(*read);
}

std::optional<records::Placement> read_work_receipt_in(const stdfs::path& game,
                                                       const stdfs::path& work) {
  std::optional<records::Placement> receipt = read_work_receipt(work);
  if (receipt) {
    if (std::optional<stdfs::path> path = rebased_placement_path(game, *receipt))
      receipt->path = std::move(*path);
  }
  return receipt;
}

void remove_work_folder(const stdfs::path& work) {
  if (auto entries = fs::list_dir(work)) {
    for (const fs::DirEntry& entry : *entries) {
      if (entry.name != kReceiptName)
        (void)fs::remove_tree(work / entry.name);
    }
  }
  (void)fs::remove_tree(work);
}

void forget_work_receipt(const stdfs::path& work) {
  (void)fs::remove_file(work / kReceiptName);
}

Error keep_for_recovery(const stdfs::path& game, const stdfs::path& work, Error error) {
  auto recorded = [&]() -> Result<void> {
    const stdfs::path file = recovery_file(game);
    QUOL_TRY(check_safe_path(game, file));
    std::vector<stdfs::path> folders = recovery_folders(game);
    if (std::ranges::any_of(folders,
                            [&](const stdfs::path& at) { return util::same_components(at, work); }))
      return {};
    folders.push_back(work);
    return util::write_json(file, folders);
  }();
  // The place the copy belongs to stays held all the same while the copy waits there
  // (`check_not_held_for_recovery`); the next run settles the folder as a stopped run's.
  if (!recorded)
    error.message += fmt::format("; Quol could not record the folder it waits in ({})",
                                 recorded.error().message);
  return note_recovery_path(work, std::move(error));
}

std::vector<stdfs::path> recovery_folders(const stdfs::path& game) {
  const stdfs::path file = recovery_file(game);
  if (!check_safe_path(game, file))
    return {};
  auto read = util::read_json<std::vector<stdfs::path>>(file);
  if (!read || !*read)
    return {};
  // Folders recorded before the game folder moved are read in its new place, as its receipts are.
  for (stdfs::path& folder : **read) {
    if (std::optional<stdfs::path> moved = rebased_work_folder_path(game, folder))
      folder = std::move(*moved);
  }
  return std::move(**read);
}

void forget_gone_recovery_folders(const stdfs::path& game) {
  std::vector<stdfs::path> folders = recovery_folders(game);
  const std::size_t before = folders.size();
  std::erase_if(folders, [](const stdfs::path& folder) { return !fs::exists_nofollow(folder); });
  // A record left holding no folder at all (by an earlier run) goes too.
  if (folders.size() != before || (folders.empty() && fs::exists_nofollow(recovery_file(game))))
    (void)write_recovery_folders(game, folders);
}

Result<void> forget_recovery_folder(const stdfs::path& game, const stdfs::path& work) {
  std::vector<stdfs::path> folders = recovery_folders(game);
  const std::size_t before = folders.size();
  std::erase_if(folders, [&](const stdfs::path& folder) { return util::same_components(folder, work); });
  if (folders.size() == before)
    return {};
  return write_recovery_folders(game, folders);
}

std::optional<stdfs::path> recovery_folder_holding(const stdfs::path& game,
                                                   const stdfs::path& target) {
  for (const stdfs::path& folder : recovery_folders(game)) {
    const std::optional<records::Placement> receipt = read_work_receipt_in(game, folder);
    if (receipt && util::same_components(receipt->path, target))
      return folder;
  }
  if (!check_safe_path(game, target))
    return std::nullopt;
  return folder_with_waiting_copy(game, target);
}

Result<void> check_not_held_for_recovery(const stdfs::path& game, const stdfs::path& target) {
  const std::optional<stdfs::path> folder = recovery_folder_holding(game, target);
  if (!folder)
    return {};
  return std::unexpected(util::error_new(
      ErrorCode::Refused,
      fmt::format("{} holds the copy that an earlier run could not move back to {}; Quol neither "
                  "places nor removes the mod there while that folder exists",
                  util::path_display(*folder), util::path_display(target))));
}

}  // namespace quol::engine_mods
