/*
 * Turns a staging folder into one zip bundle with a manifest that describes its files. Reading the
 * staging manifest stamps it, walks the component folders and hashes their files; planning puts
 * the manifest text ahead of the file entries and picks the bundle's name. Writing goes to a
 * temporary file beside the target, which is flushed and, on the verified path, read back before a
 * rename gives it its final name. Errors travel up as results, so a failed step ends the run
 * before that rename.
 */
#include "manage/bundle/create.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/bundle/rules.hpp"
#include "manage/bundle/verify.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/safe_component.hpp"
#include "manage/foundation/time_text.hpp"

namespace quol::bundle {

namespace {

constexpr std::int64_t kDosEpoch = 315532800;  // 1980-01-01T00:00:00Z

using util::TemporaryGuard;

// Threads that check the written bundle's entries: a few, since the machine may be shared.
unsigned verify_threads() {
  // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1, and 16
  // becomes 4.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// Writes the archive into a temporary file of this run beside the bundle, not yet flushed to
// the disk. Each run has its own temporary, so runs for the same bundle never share one.
Result<util::TemporaryFile> write_temporary(const std::filesystem::path& bundle,
                                            std::vector<zip::WriteEntry> entries,
                                            std::int64_t epoch, TemporaryGuard& guard) {
  util::TemporaryFile tmp = QUOL_TRY(util::create_temporary_beside(bundle));
  // Set before the archive is written, so that the caller's guard already knows the file if
  // writing fails halfway.
  guard.path = tmp.path;
  QUOL_TRY(zip::write_archive(tmp.fd.get(), std::move(entries), bundle_time(epoch),
                              util::path_display(bundle)));
  return tmp;
}

Result<void> flush(const util::TemporaryFile& tmp) {
  if (auto synced = host::fs::sync(tmp.fd.get()); !synced)
    return std::unexpected(util::error_from_io(synced.error()));
  return {};
}

// Walks the folder depth first and appends its regular files under names that start with prefix,
// which is empty or ends in a slash. The first refused entry ends the walk, and what was appended
// before it stays in out.
Result<void> collect_below(const std::filesystem::path& folder, const std::string& prefix,
                           std::vector<StagedFile>& out) {
  auto entries = QUOL_TRY(util::in_context(host::fs::list_dir(folder), "reading", folder));
  std::sort(
      entries.begin(), entries.end(),
      [](const host::fs::DirEntry& a, const host::fs::DirEntry& b) { return a.name < b.name; });
  for (const host::fs::DirEntry& entry : entries) {
    const std::filesystem::path path = folder / entry.name;
    // lstat describes a link itself, so a symlink is refused here instead of being followed to a
    // file outside the folder.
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

constexpr std::string_view kManifestName = "quol-runtime.json";

Error schema(std::string message) {
  return util::error_new(ErrorCode::Schema, std::move(message));
}

// Takes the `config` member out of the staging object: the paths of configuration files.
Result<std::vector<std::string>> take_config_list(json::Object& object) {
  std::optional<json::Value> config;
  // If the key occurs more than once, every occurrence is removed and the last value is kept.
  std::erase_if(object, [&](json::Member& member) {
    if (member.key != "config")
      return false;
    config = std::move(member.value);
    return true;
  });
  std::vector<std::string> list;
  if (!config)
    return list;
  const json::Array* array = config->as_array();
  if (array == nullptr) {
    return std::unexpected(util::error_from_parse(
        fmt::format("invalid type: {}, expected a sequence", json::describe_found(*config))));
  }
  for (const json::Value& element : *array) {
    const std::string* text = element.as_string();
    if (text == nullptr) {
      return std::unexpected(util::error_from_parse(
          fmt::format("invalid type: {}, expected a string", json::describe_found(element))));
    }
    list.push_back(*text);
  }
  return list;
}

// Replaces the value in place when the key exists; otherwise adds the member and sorts by key.
// Adding can move the other members, so pointers into the object may not survive a call.
void set_member(json::Object& object, std::string_view key, json::Value value) {
  for (json::Member& member : object) {
    if (member.key == key) {
      member.value = std::move(value);
      return;
    }
  }
  object.push_back(json::Member{std::string(key), std::move(value)});
  std::stable_sort(object.begin(), object.end(),
                   [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
}

// The bundle's path and its archive entries: the manifest first, then the staged files.
struct Planned {
  std::filesystem::path bundle;
  std::vector<zip::WriteEntry> entries;
  std::int64_t epoch = 0;
};

// Creates the output folder but no bundle; staging is read first, so a stage that fails its checks
// leaves the output folder uncreated.
Result<Planned> plan_bundle(const std::filesystem::path& stage, const std::filesystem::path& out,
                            const CommitStamp& stamp) {
  StagedBundle staged = QUOL_TRY(read_staging_manifest(stage, stamp));
  Planned plan;
  // The manifest entry has text and no source; the staged files below have empty text and a source
  // path, so their contents are not loaded here.
  plan.entries.push_back(zip::WriteEntry{std::string(kManifestName),
                                         QUOL_TRY(records::runtime_manifest_text(staged.manifest)),
                                         std::nullopt});
  for (StagedFile& file : staged.files) {
    plan.entries.push_back(zip::WriteEntry{std::move(file.name), {}, std::move(file.source)});
  }
  QUOL_TRY(util::in_context(host::fs::create_dirs(out), "creating", out));
  plan.bundle = out / fmt::format("quol-runtime-{}.zip", staged.manifest.version);
  plan.epoch = stamp.epoch;
  return plan;
}

}  // namespace

// DOS dates hold the years 1980 to 2107, so both ends are bounded: epoch 0 becomes the start of
// 1980, while a later year is cut to 2107 and keeps its month and day.
zip::DosTime bundle_time(std::int64_t epoch) {
  const util::CivilTime t = util::civil_from_unix(std::max(epoch, kDosEpoch));
  return zip::dos_time(std::min<std::int64_t>(t.year, 2107), t.month, t.day, t.hour, t.minute,
                       t.second);
}

// Uses the date without the 1980 bound of the zip times: "1.2.0" with epoch 0 and git "abc1234"
// gives "1.2.0+19700101.abc1234". The parts are not checked here; read_staging_manifest does that
// first.
std::string bundle_version(std::string_view quol, const CommitStamp& stamp) {
  const util::CivilTime t = util::civil_from_unix(stamp.epoch);
  return fmt::format("{}+{:04}{:02}{:02}.{}", quol, t.year, t.month, t.day, stamp.git);
}

// Accepts abbreviated ids up to a full SHA-1 in hex; "abc123" is refused for its 6 characters,
// "ABC1234" for its capitals.
Result<void> check_git_id(std::string_view git) {
  if (git.size() < 7 || git.size() > 40 || !hash::is_lower_hex(git)) {
    return std::unexpected(
        util::invalid_argument(fmt::format("git {}: 7-40 lower-case hex chars", git)));
  }
  return {};
}

// Names come out relative to root, worked out from the path text alone: root "s/a" and folder
// "s/a/lib" give the prefix "lib/". When both are the same, the relative path is ".", which is
// skipped and leaves the prefix empty. The folder must be root or lie below it, or ".." would
// enter the prefix.
Result<void> collect_component_files(const std::filesystem::path& root,
                                     const std::filesystem::path& folder,
                                     std::vector<StagedFile>& out) {
  std::string prefix;
  for (const auto& part : folder.lexically_relative(root)) {
    if (part == ".")
      continue;
    prefix += part.native();
    prefix += '/';
  }
  return collect_below(folder, prefix, out);
}

// The order matters: the config list leaves the JSON object, the stamped members go in, the object
// is parsed, and only then are the folders walked to fill the file list. The manifest rules come
// last, so that they see the complete list.
Result<StagedBundle> read_staging_manifest(const std::filesystem::path& stage,
                                           const CommitStamp& stamp) {
  const std::filesystem::path manifest_path = stage / kManifestName;
  auto read = QUOL_TRY(util::read_json_value(manifest_path));
  if (!read) {
    return std::unexpected(util::error_new(
        ErrorCode::NotFound,
        fmt::format("{}: no {} in the staging folder", util::path_display(stage), kManifestName)));
  }
  json::Object* object = read->as_object();
  if (object == nullptr) {
    return std::unexpected(
        schema(fmt::format("{}: not an object", util::path_display(manifest_path))));
  }
  // Removed before parsing, since the finished manifest carries configuration as a flag on each
  // file rather than as a list.
  const std::vector<std::string> config = QUOL_TRY(take_config_list(*object));
  const json::Value* quol_value = read->find("quol");
  if (quol_value == nullptr || quol_value->as_string() == nullptr) {
    return std::unexpected(schema("quol-runtime.json: no quol version"));
  }
  // Copied because set_member may move the members that quol_value points into.
  const std::string quol = *quol_value->as_string();
  // The version names the bundle file: it must not lead out of the output folder.
  QUOL_TRY(util::check_safe_component(quol, "quol version"));
  QUOL_TRY(check_git_id(stamp.git));
  // These four replace whatever staging wrote there; files starts empty and is filled below from
  // what is on the disk.
  set_member(*object, "version", bundle_version(quol, stamp));
  set_member(*object, "git", stamp.git);
  set_member(*object, "created", util::format_unix_rfc3339(stamp.epoch));
  set_member(*object, "files", json::Array{});

  auto manifest = records::runtime_manifest_from_value(*read);
  if (!manifest) {
    return std::unexpected(
        schema(fmt::format("{}: {}", util::path_display(manifest_path), manifest.error().message)));
  }
  StagedBundle staged{std::move(*manifest), {}};

  auto entries = QUOL_TRY(util::in_context(host::fs::list_dir(stage), "reading", stage));
  std::sort(
      entries.begin(), entries.end(),
      [](const host::fs::DirEntry& a, const host::fs::DirEntry& b) { return a.name < b.name; });
  for (const host::fs::DirEntry& entry : entries) {
    if (entry.name == kManifestName)
      continue;
    const std::string shown = util::path_display(entry.name);
    if (entry.type != host::fs::FileType::Directory) {
      return std::unexpected(schema(fmt::format("{}: unexpected file {} (components are folders)",
                                                util::path_display(stage), shown)));
    }
    if (!staged.manifest.components.contains(entry.name)) {
      return std::unexpected(schema(fmt::format("{}: folder {} is not a component in {}",
                                                util::path_display(stage), shown, kManifestName)));
    }
    const std::filesystem::path folder = stage / entry.name;
    const std::size_t first = staged.files.size();
    // The folder is its own root, so the component's name is left out: "core/bin/x" is stored as
    // "bin/x". Two components can therefore claim one path, which the check after sorting catches.
    QUOL_TRY(collect_component_files(folder, folder, staged.files));
    for (std::size_t i = first; i < staged.files.size(); ++i) {
      const StagedFile& file = staged.files[i];
      // Taken from the staged file now, while the archive reads the same path later, so staging
      // must stay unchanged until the bundle is written.
      const hash::FileDigest digest = QUOL_TRY(hash::sha256_file(file.source));
      staged.manifest.files.push_back(RuntimeFile{
          .path = file.name,
          .size = digest.size,
          .sha256 = digest.sha256,
          .component = entry.name,
          .config = std::find(config.begin(), config.end(), file.name) != config.end(),
      });
    }
  }

  auto& files = staged.manifest.files;
  // Puts equal paths side by side, so comparing neighbours finds every duplicate. Being stable, it
  // keeps the component order: a path in "a" and "b" is reported as (a, b).
  std::stable_sort(files.begin(), files.end(),
                   [](const RuntimeFile& a, const RuntimeFile& b) { return a.path < b.path; });
  for (std::size_t i = 1; i < files.size(); ++i) {
    if (files[i - 1].path == files[i].path) {
      return std::unexpected(util::error_new(
          ErrorCode::Conflict, fmt::format("{} is in two components ({}, {})", files[i].path,
                                           files[i - 1].component, files[i].component)));
    }
  }
  for (const std::string& path : config) {
    // A config entry must equal the stored name, without the component: "etc/x.conf", not
    // "core/etc/x.conf". An unmatched one is an error.
    const bool found = std::any_of(files.begin(), files.end(),
                                   [&](const RuntimeFile& file) { return file.path == path; });
    if (!found)
      return std::unexpected(schema(fmt::format("config file {} is not in any component", path)));
  }
  QUOL_TRY(check_manifest_rules(staged.manifest));
  return staged;
}

Result<std::filesystem::path> create_bundle(const std::filesystem::path& stage,
                                            const std::filesystem::path& out,
                                            const CommitStamp& stamp) {
  Planned plan = QUOL_TRY(plan_bundle(stage, out, stamp));
  QUOL_TRY(write_bundle_zip(plan.bundle, std::move(plan.entries), plan.epoch));
  return plan.bundle;
}

// Shares planning and writing with create_bundle, but renames only after the temporary file has
// been flushed, verified and hashed. A failure before the rename leaves an existing bundle as it
// was.
Result<VerifiedBundle> create_verified_bundle(const std::filesystem::path& stage,
                                              const std::filesystem::path& out,
                                              const CommitStamp& stamp) {
  Planned plan = QUOL_TRY(plan_bundle(stage, out, stamp));
  TemporaryGuard guard;
  const util::TemporaryFile tmp =
      QUOL_TRY(write_temporary(plan.bundle, std::move(plan.entries), plan.epoch, guard));
  const std::string label = util::path_display(plan.bundle);
  // While verification reads the written file on a few threads, another flushes it to the disk
  // and takes its digest; both are done before the rename publishes it. The digest is of this
  // run's own file: after the rename another run may already have put its bundle there.
  Result<void> flushed;
  // A placeholder that stays when the flush fails; flushed is tested first, so it never reaches
  // the caller.
  Result<hash::FileDigest> digest = std::unexpected(Error{});
  Result<RuntimeManifest> verified = std::unexpected(Error{});
  auto flush_and_hash = [&] {
    flushed = flush(tmp);
    if (flushed)
      digest = hash::sha256_file(tmp.path);
  };
  {
    // Without a thread to spare (the system refuses one), the flush runs after verification.
    std::optional<std::jthread> side;
    try {
      // A started jthread joins when side leaves this block, so flushed and digest are complete
      // before they are read below. If starting throws, side stays empty and the later test runs
      // the same work on this thread.
      side.emplace(flush_and_hash);
    } catch (const std::system_error&) {
    }
    verified = verify_bundle_on_threads(tmp.path, label, verify_threads());
    if (!side)
      flush_and_hash();
  }
  // A failed flush belongs to writing the bundle, which comes before its verification.
  QUOL_TRY(std::move(flushed));
  RuntimeManifest manifest = QUOL_TRY(std::move(verified));
  if (!digest) {
    return std::unexpected(util::error_new(
        digest.error().code, fmt::format("sha256 {}: {}", label, digest.error().message)));
  }
  // The temporary lies beside the bundle, so the rename stays on one file system and replaces an
  // existing bundle in one step.
  QUOL_TRY(util::in_context(host::fs::rename(tmp.path, plan.bundle), "renaming to", plan.bundle));
  guard.published = true;
  return VerifiedBundle{std::move(plan.bundle), std::move(manifest), std::move(digest->sha256)};
}

// Flushes before renaming, so that the final name is not given to data that may still be only in
// memory.
Result<void> write_bundle_zip(const std::filesystem::path& bundle,
                              std::vector<zip::WriteEntry> entries, std::int64_t epoch) {
  TemporaryGuard guard;
  const util::TemporaryFile tmp =
      QUOL_TRY(write_temporary(bundle, std::move(entries), epoch, guard));
  QUOL_TRY(flush(tmp));
  QUOL_TRY(util::in_context(host::fs::rename(tmp.path, bundle), "renaming to", bundle));
  guard.published = true;
  return {};
}

}  // namespace quol::bundle
