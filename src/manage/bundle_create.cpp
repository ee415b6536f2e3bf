/*
 * Collects the files of component folders and writes a runtime bundle as a zip archive.
 * collect_component_files turns a folder's place below the root into a name prefix, then
 * collect_below walks the folder and appends archive name and source path to the caller's list.
 * write_bundle_zip writes prepared entries to a temporary file beside the target, flushes it and
 * renames it into place. The remaining functions derive the archive's time stamp and version text
 * and check a git id.
 */
#include "manage/bundle_create.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/bundle_rules.hpp"
#include "manage/time_text.hpp"

namespace quol::bundle {

namespace {

// Lower bound for bundle_time: a DOS date stores its year as an offset from 1980, so an earlier
// time would give a negative year field.
constexpr std::int64_t kDosEpoch = 315532800;  // 1980-01-01T00:00:00Z

bool is_leap(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::filesystem::path temporary_path(const std::filesystem::path& bundle) {
  std::filesystem::path tmp = bundle;
  tmp += ".tmp";
  return tmp;
}

// Writes the archive into the temporary file and flushes it; returns the temporary path.
Result<std::filesystem::path> write_temporary(const std::filesystem::path& bundle,
                                              std::vector<zip::WriteEntry> entries,
                                              std::int64_t epoch) {
  const std::filesystem::path tmp = temporary_path(bundle);
  auto fd = QUOL_TRY(
      util::in_context(host::fs::open_write(tmp, host::fs::Create::Truncate), "writing", tmp));
  QUOL_TRY(zip::write_archive(fd.get(), std::move(entries), bundle_time(epoch),
                              util::path_display(bundle)));
  // The flush comes before the caller's rename, so the final name is not given to data that failed
  // to reach the disk.
  if (auto synced = host::fs::sync(fd.get()); !synced) {
    return std::unexpected(util::error_from_io(synced.error()));
  }
  return tmp;
}

Result<void> collect_below(const std::filesystem::path& folder, const std::string& prefix,
                           std::vector<StagedFile>& out) {
  auto entries = QUOL_TRY(util::in_context(host::fs::list_dir(folder), "reading", folder));
  // Sorting makes the result independent of the listing's order. It works per folder: `a/x` comes
  // before `a.txt`, although a plain sort of the full names would put `a.txt` first.
  std::sort(
      entries.begin(), entries.end(),
      [](const host::fs::DirEntry& a, const host::fs::DirEntry& b) { return a.name < b.name; });
  for (const host::fs::DirEntry& entry : entries) {
    const std::filesystem::path path = folder / entry.name;
    // lstat reports the link itself, so a link to a folder is refused below instead of being
    // walked into.
    auto meta = host::fs::lstat(path);
    if (!meta)
      return std::unexpected(util::error_from_io(meta.error()));
    switch (meta->type) {
      case host::fs::FileType::Symlink:
        return std::unexpected(
            util::error_new(ErrorCode::Refused,
                            fmt::format("{}: symlinks are not bundled", util::path_display(path))));
      case host::fs::FileType::Directory:
      case host::fs::FileType::Regular:
        break;
      default:
        return std::unexpected(util::error_new(
            ErrorCode::Refused,
            fmt::format("{}: special files are not bundled", util::path_display(path))));
    }
    if (meta->type == host::fs::FileType::Directory) {
      // Only files are recorded, so an empty folder leaves no trace in the list.
      QUOL_TRY(collect_below(path, prefix + entry.name + "/", out));
      continue;
    }
    // Every part of the path below the root must be UTF-8 (the separators are ASCII).
    if (!host::unicode::is_valid_utf8(prefix) || !host::unicode::is_valid_utf8(entry.name)) {
      return std::unexpected(
          util::invalid_argument(fmt::format("{}: name is not UTF-8", util::path_display(path))));
    }
    const std::string name = QUOL_TRY(check_entry_name(prefix + entry.name));
    out.push_back(StagedFile{name, path});
  }
  return {};
}

}  // namespace

zip::DosTime bundle_time(std::int64_t epoch) {
  const util::CivilTime t = util::civil_from_unix(std::max(epoch, kDosEpoch));
  const std::int64_t year = std::min<std::int64_t>(t.year, 2107);
  // Only a year cut to 2107, which is no leap year, gets here: 2108-02-29 would become the
  // nonexistent 2107-02-29, so midnight of 1980-01-01 is returned.
  if (t.month == 2 && t.day == 29 && !is_leap(year))
    return zip::DosTime{0, (1u << 5) | 1u};
  // Seconds are halved to fit five bits, so 13:45:31 packs as 13, 45, 15. The year offset sits
  // above month and day: 2024-03-05 packs as 44, 3, 5.
  return zip::DosTime{
      static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2)),
      static_cast<std::uint16_t>(((year - 1980) << 9) | (t.month << 5) | t.day),
  };
}

std::string bundle_version(std::string_view quol, const CommitStamp& stamp) {
  const util::CivilTime t = util::civil_from_unix(stamp.epoch);
  return fmt::format("{}+{:04}{:02}{:02}.{}", quol, t.year, t.month, t.day, stamp.git);
}

Result<void> check_git_id(std::string_view git) {
  const bool hex = std::all_of(git.begin(), git.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  // The length test also refuses an empty id, which all_of accepts.
  if (git.size() < 7 || git.size() > 40 || !hex) {
    return std::unexpected(
        util::invalid_argument(fmt::format("git {}: 7-40 lower-case hex chars", git)));
  }
  return {};
}

Result<void> collect_component_files(const std::filesystem::path& root,
                                     const std::filesystem::path& folder,
                                     std::vector<StagedFile>& out) {
  std::string prefix;
  // The path is compared as text only. `/r/a/b` below `/r` gives `a/b/`, and a folder equal to the
  // root gives `.`, hence an empty prefix.
  for (const auto& part : folder.lexically_relative(root)) {
    if (part == ".")
      continue;
    prefix += part.native();
    prefix += '/';
  }
  return collect_below(folder, prefix, out);
}

Result<void> write_bundle_zip(const std::filesystem::path& bundle,
                              std::vector<zip::WriteEntry> entries, std::int64_t epoch) {
  const auto tmp = QUOL_TRY(write_temporary(bundle, std::move(entries), epoch));
  return util::in_context(host::fs::rename(tmp, bundle), "renaming to", bundle);
}

}  // namespace quol::bundle
