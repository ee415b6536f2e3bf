#include "manage/profiles/activation_record.hpp"

#include <fmt/format.h>

#include "manage/foundation/paths.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/game_install.hpp"
#include "manage/game/game_path.hpp"
#include "manage/profiles/store.hpp"

namespace quol::profile {

namespace stdfs = std::filesystem;

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A drive path ("C:/", "C:\"), a network path ("\\", "//") or a rooted path ("/").
bool is_game_absolute(std::string_view text) {
  if (text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' &&
      (text[2] == '/' || text[2] == '\\'))
    return true;
  if (text.starts_with("\\\\") || text.starts_with("//"))
    return true;
  return text.starts_with('/');
}

// The path's names, empty ones (a trailing separator) left out.
std::vector<std::string> names_of(const stdfs::path& path) {
  std::vector<std::string> names;
  for (const stdfs::path& part : path) {
    if (!part.empty() && part != "/")
      names.push_back(part.string());
  }
  return names;
}

// Whether two host folders are one, after links are resolved as far as they exist; names are
// compared exactly (Linux names differ by case).
bool same_folder(const stdfs::path& a, const stdfs::path& b) {
  const paths::ParsedPath pa =
      paths::parse_path_text(util::path_display(paths::canonicalize_existing_prefix(a)), true);
  const paths::ParsedPath pb =
      paths::parse_path_text(util::path_display(paths::canonicalize_existing_prefix(b)), true);
  return pa.prefix == pb.prefix && pa.components == pb.components;
}

// The install's record, or its pending activation: none when it is missing, cannot be read or
// is not a valid record.
template <typename T, typename Read>
std::optional<T> read_beside(const Result<stdfs::path>& path, Read read) {
  if (!path)
    return std::nullopt;
  auto record = read(*path);
  if (!record)
    return std::nullopt;
  return std::move(*record);
}

// How the install's record and pending activation stand to a profile file.
struct RecordMatches {
  bool record_found = false;
  bool record = false;   // the record names the file: profile id, generation and fingerprint
  bool pending = false;  // the pending activation names it: those and the file's `written`
  bool any() const { return record || pending; }
};

RecordMatches match_records(const stdfs::path& data_folder, const GameInstall& install,
                            const ProfileFile& file) {
  const auto record = read_beside<Activation>(activation_record_path(data_folder, install),
                                              util::read_activation_json);
  const auto pending = read_beside<PendingActivation>(
      pending_activation_path(data_folder, install), util::read_pending_activation_json);
  const std::string fingerprint = file.fingerprint.value_or("");
  RecordMatches matches;
  matches.record_found = record.has_value();
  matches.record = record && record->profile_id == file.id &&
                   record->generation == file.generation && record->fingerprint == fingerprint;
  // An activation stopped after it replaced the profile file, and before its record: the pending
  // one names the file it wrote, down to the time.
  matches.pending = pending && pending->profile_id == file.id &&
                    pending->generation == file.generation && pending->fingerprint == fingerprint &&
                    pending->written == file.written.value_or("");
  return matches;
}

}  // namespace

Result<stdfs::path> activation_record_path(const stdfs::path& data_folder,
                                           const GameInstall& install) {
  QUOL_TRY(game::check_install_id(install.id));
  return data_folder / "installs" / fmt::format("{}.active.json", install.id);
}

Result<stdfs::path> pending_activation_path(const stdfs::path& data_folder,
                                            const GameInstall& install) {
  QUOL_TRY(game::check_install_id(install.id));
  return data_folder / "installs" / fmt::format("{}.active.pending.json", install.id);
}

std::optional<stdfs::path> profile_file_data_folder(const ProfileFile& file,
                                                    const GameInstall& install) {
  if (!file.config_dir || file.config_dir->empty() || !is_game_absolute(*file.config_dir))
    return std::nullopt;
  auto host = game_path::host_path_for_game_path(*file.config_dir, install);
  if (!host)
    return std::nullopt;
  const std::vector<std::string> names = names_of(*host);
  const std::size_t n = names.size();
  if (n < 3 || names[n - 1] != "config" || names[n - 2] != file.id || names[n - 3] != "profiles")
    return std::nullopt;
  stdfs::path folder = host->has_filename() ? *host : host->parent_path();
  return folder.parent_path().parent_path().parent_path();
}

bool profile_file_belongs_here(const stdfs::path& data_folder, const GameInstall& install,
                               const ProfileFile& file) {
  if (!load_profile(data_folder, file.id))
    return false;
  const RecordMatches matches = match_records(data_folder, install, file);
  const std::optional<stdfs::path> named = profile_file_data_folder(file, install);
  // A pending activation that names another file changes nothing: its run stopped before the
  // profile file, which stands as it stood before that run.
  if (!named)
    return !matches.record_found || matches.any();
  return matches.any() || same_folder(*named, data_folder);
}

bool activation_unfinished(const stdfs::path& data_folder, const GameInstall& install,
                           const ProfileFile& file) {
  const RecordMatches matches = match_records(data_folder, install, file);
  return matches.pending && !matches.record;
}

}  // namespace quol::profile
