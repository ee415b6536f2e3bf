#include "manage/placement/work_folders.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/util.hpp"
#include "manage/placement/run_values.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

namespace {

constexpr std::string_view kReceiptName = "receipt.json";

stdfs::path recovery_file(const stdfs::path& game) {
  return game / "quol" / "state" / "placement-recovery.json";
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
  const stdfs::path file = recovery_file(game);
  if (check_safe_path(game, file)) {
    std::vector<stdfs::path> folders = recovery_folders(game);
    if (std::ranges::none_of(folders,
                             [&](const stdfs::path& at) { return util::same_components(at, work); })) {
      folders.push_back(work);
      (void)util::write_json(file, folders);
    }
  }
  return note_recovery_path(work, std::move(error));
}

std::vector<stdfs::path> recovery_folders(const stdfs::path& game) {
  const stdfs::path file = recovery_file(game);
  if (!check_safe_path(game, file))
    return {};
  auto read = util::read_json<std::vector<stdfs::path>>(file);
  if (!read || !*read)
    return {};
  return std::move(**read);
}

void forget_gone_recovery_folders(const stdfs::path& game) {
  std::vector<stdfs::path> folders = recovery_folders(game);
  const std::size_t before = folders.size();
  std::erase_if(folders, [](const stdfs::path& folder) { return !fs::exists_nofollow(folder); });
  if (folders.size() != before)
    (void)util::write_json(recovery_file(game), folders);
}

Result<void> forget_recovery_folder(const stdfs::path& game, const stdfs::path& work) {
  std::vector<stdfs::path> folders = recovery_folders(game);
  const std::size_t before = folders.size();
  std::erase_if(folders, [&](const stdfs::path& folder) { return util::same_components(folder, work); });
  if (folders.size() == before)
    return {};
  return util::write_json(recovery_file(game), folders);
}

std::optional<stdfs::path> recovery_folder_holding(const stdfs::path& game,
                                                   const stdfs::path& target) {
  for (const stdfs::path& folder : recovery_folders(game)) {
    const std::optional<records::Placement> receipt = read_work_receipt(folder);
    if (receipt && util::same_components(receipt->path, target))
      return folder;
  }
  return std::nullopt;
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
