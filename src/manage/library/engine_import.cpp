/*
 * Takes one detected package from its source to a stored library item, or records why it was
 * skipped. The checks that need only the source run first: import limits, a usable id, then the
 * loader's own id rule. After that the package is copied into a staging folder, and content
 * checks, manifest writing and the digest work on that copy. The order matters: a manifest may be
 * added to the copy, so the digest and the recorded side are settled only after that step.
 * Refusals end as report entries with a successful result, while failed file operations come back
 * as errors.
 */
#include "manage/library/engine_import.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/engines/enshwick_pack.hpp"
#include "manage/engines/mod_dll.hpp"
#include "manage/engines/shroudforge_package.hpp"
#include "manage/engines/shroudforge_switch.hpp"
#include "manage/engines/table.hpp"
#include "manage/formats/semver.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/dll_class.hpp"
#include "manage/library/import.hpp"
#include "manage/library/import_core.hpp"
#include "manage/library/items.hpp"
#include "manage/library/limits.hpp"
#include "manage/library/names.hpp"
#include "manage/library/store.hpp"
#include "manage/mods/quol_manifest.hpp"
#include "manage/records/mod_names.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

namespace {

// The longest id a package may declare, in Unicode scalar values.
constexpr std::size_t kMaxPackageIdScalars = 256;
// How much of the base id a hashed Library id keeps, and how many digest digits follow it.
constexpr std::size_t kHashedStem = 57;
// With the joining "-" a hashed id has at most 57 + 1 + 6 = 64 characters, exactly the limit of
// is_plain_mod_id; raising one number means lowering the other.
constexpr std::size_t kHashedDigits = 6;

constexpr std::string_view kNoUsableId =
    "its manifest gives no usable id (empty, with control characters, or longer than 256): ask "
    "the author for a fixed version";
constexpr std::string_view kXhlFolderRule =
    "add the original XHL-Core plugin folder with its native-plugin.ini, using a safe Windows "
    "folder name";
constexpr std::string_view kXhlNote =
    "requires XHL-Core: only that separately installed host runs it; Quol never loads this "
    "plugin DLL itself";

// Covers the control range below the space, DEL, and the range 0x80 to 0x9F, which in UTF-8 takes
// two bytes; that is why callers decode scalars and do not test bytes.
bool is_control_scalar(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Whether the id can name a package: not empty, no control characters, at most 256 scalars.
bool is_usable_id(std::string_view id) {
  if (id.empty() || host::unicode::scalar_count(id) > kMaxPackageIdScalars)
    return false;
  // The loop has no step of its own: decode_next moves pos past the scalar it reads.
  for (std::size_t pos = 0; pos < id.size();) {
    if (is_control_scalar(host::unicode::decode_next(id, pos)))
      return false;
  }
  return true;
}

// The mod id rule without its tolerance of a final line feed: 1 to 64 characters, the first a
// lower-case ASCII letter or digit, the others those, '-', '.' or '_'.
bool is_plain_mod_id(std::string_view id) {
  const auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  return !id.empty() && id.size() <= 64 && lower_or_digit(id.front()) &&
         std::ranges::all_of(id, [&](char c) {
           return lower_or_digit(c) || c == '-' || c == '.' || c == '_';
         });
}

// Expects the part of a name before its first dot. "com1" and "LPT9" match, "com0" and "com10" do
// not.
bool is_reserved_device_name(std::string_view stem) {
  const std::string lower = util::ascii_lower(stem);
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul")
    return true;
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
         lower[3] >= '1' && lower[3] <= '9';
}

// Names the kinds for which a folder import fills in a missing manifest; an empty result makes
// import_engine_package leave that step out.
std::optional<Engine> engine_of_kind(ModKind kind) {
  switch (kind) {
    case ModKind::GreenEye:
      return Engine::GreenEye;
    case ModKind::Shroudtopia:
      return Engine::Shroudtopia;
    case ModKind::Flame:
      return Engine::Flame;
    default:
      return std::nullopt;
  }
}

Error no_engine_dll_error(ModKind kind) {
  const auto engine = engine_of_kind(kind);
  return util::error_new(
      ErrorCode::InvalidArgument,
      fmt::format("no {} mod DLL in it",
                  engine ? engines::engine_display_name(*engine) : std::string_view("engine")));
}

// A folder called mod.json, or a file that cannot be stat'ed, counts as missing just like no file
// at all.
bool manifest_missing(const stdfs::path& folder, std::string_view name) {
  auto meta = fs::stat(folder / name);
  return !meta || meta->type != fs::FileType::Regular;
}

// The manifest a Greeneye, Shroudtopia or Flame folder without one gets, naming the folder's
// first DLL of that engine; a folder that holds its manifest keeps it. Gives the bytes written.
Result<std::uint64_t> write_missing_manifest(ModKind kind, const stdfs::path& content,
                                             std::string_view id, std::string_view version) {
  // Returning 0 also tells the caller that the copied folder is unchanged, so the digest taken
  // during the copy still holds.
  if (!manifest_missing(content, kind == ModKind::Flame ? "flame.json" : "mod.json"))
    return 0;
  const auto dll = QUOL_TRY(scan_package_folder(content, kind));
  if (!dll)
    return std::unexpected(no_engine_dll_error(kind));
  // The name goes into a JSON manifest, which is UTF-8 text, so a file name in another encoding is
  // refused before anything is written.
  const std::string name = dll->filename().native();
  if (!host::unicode::is_valid_utf8(name))
    return std::unexpected(
        util::error_new(ErrorCode::InvalidArgument, "DLL name must be UTF-8"));
  return write_engine_manifest(kind, content, id, version, name);
}

// The reason a copied package folder fails its kind's check, or none when it passes.
Result<std::optional<std::string_view>> content_check_failure(ModKind kind,
                                                              const stdfs::path& content,
                                                              const stdfs::path& source,
                                                              const engines::DetectedMod& found) {
  switch (kind) {
    case ModKind::Xhl:
      // A stat that succeeds on src/mod.lua is enough to refuse the folder, whatever type of entry
      // it is.
      if (!folder_has_native_plugin_ini(content) || fs::stat(content / "src" / "mod.lua"))
        return "the XHL companion must retain native-plugin.ini and must not be an EML package "
               "(src/mod.lua)";
      return std::nullopt;
    case ModKind::Enshwick: {
      bool passes = false;
      // The pack file is read again from the copy and compared with what detection found, so an id
      // or version that changed in between fails the check. Without a pack.toml, a DLL classified
      // as Enshwick has to be present instead.
      if (!manifest_missing(content, "pack.toml")) {
        const auto pack = engines::read_enshwick_pack(content);
        passes = pack && pack_matches_found(*pack, source, found);
      } else {
        passes = QUOL_TRY(scan_package_folder(content, ModKind::Enshwick)).has_value();
      }
      if (!passes)
        return "invalid, unsupported or changed pack.toml, or no Enshwick mod DLL";
      return std::nullopt;
    }
    case ModKind::ShroudLink:
      if (!QUOL_TRY(scan_package_folder(content, ModKind::ShroudLink)))
        return "no DLL exporting shroudlink_mod_v2 or shroudlink_mod_v1";
      return std::nullopt;
    case ModKind::Ember:
      if (!engines::sole_plain_dll_of_folder(content))
        return "an Ember mod folder holds exactly one library (.dll), and no other engine's mod "
               "DLL";
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The version text a package is stored under: the parsed version written back, the import form
// of a version that does not parse, "0.0.0" for none.
std::string package_version(const std::optional<std::string>& version) {
  if (!version || version->empty())
    return "0.0.0";
  // The text is normalised through the parser where possible, so the stored version is the
  // parser's form and not necessarily the author's spelling.
  if (auto parsed = semver::parse_version_checked(*version))
    return util::version_to_string(*parsed);
  return library::import_version(*version);
}

// The reason the id breaks its loader's rule, or none.
std::optional<std::string> engine_id_refusal(engines::DetectedClass found_class,
                                             const std::string& id, const stdfs::path& source,
                                             bool folder) {
  using engines::DetectedClass;
  // Reasons are tested from general to specific, and the first that applies is the one the user
  // reads. Kinds without a rule of their own pass; is_usable_id has already been applied to them.
  switch (found_class) {
    case DetectedClass::ShroudForge:
      if (!shroudforge::is_valid_package_id(id))
        return fmt::format("the package id {} is not a valid ShroudForge package id (ASCII "
                           "letters, digits, . _ -, at most 80): ShroudForge would not load it, "
                           "so the author has to change it",
                           quoted_package_id(id));
      return std::nullopt;
    case DetectedClass::Enshwick:
      if (!manifest::is_valid_mod_id(id))
        return fmt::format("the pack id {} is not a valid mod id: Enshwick packs use lower case "
                           "letters, digits, . _ - (at most 64)",
                           quoted_package_id(id));
      // is_safe_pack_id refuses this id as well; testing it earlier gives the user the precise
      // reason and not the general one about folder names.
      if (util::eq_ignore_ascii_case(id, "enshwick"))
        return std::string("the id \"enshwick\" is Enshwick's own loader folder, not a mod");
      if (!is_safe_pack_id(id))
        return fmt::format("the pack id {} is not a safe Windows folder name",
                           quoted_package_id(id));
      // Applies only to a folder that has a pack.toml. A lone DLL, or a folder without that file,
      // goes on and is judged by its DLL.
      if (folder && !manifest_missing(source, "pack.toml") && !engines::read_enshwick_pack(source))
        return std::string("its pack.toml is invalid or uses metadata Quol can't read");
      return std::nullopt;
    case DetectedClass::Xhl:
      // A lone XHL DLL is refused here whatever its id, because this kind has to bring its
      // native-plugin.ini along. The id must also work as a folder name, since it later becomes
      // record.game_folder.
      if (!folder || !is_windows_folder_name(id))
        return std::string(kXhlFolderRule);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

stdfs::path without_trailing_separator(const stdfs::path& path) {
  // "packs/foo/" has an empty last name, so its parent "packs/foo" is returned. A bare root such
  // as "/" has no relative part and stays as it is.
  if (path.has_filename() || !path.has_relative_path())
    return path;
  return path.parent_path();
}

}  // namespace

std::string quoted_package_id(std::string_view id) {
  std::string out = "\"";
  // Going byte by byte is correct for UTF-8 too: every byte of a multi-byte character is 0x80 or
  // higher and cannot equal a backslash or a quote.
  for (char c : id) {
    if (c == '\\' || c == '"')
      out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool is_safe_pack_id(std::string_view id) {
  if (!is_plain_mod_id(id) || id.ends_with('.'))
    return false;
  // Windows reserves device names with an extension as well, so only the part before the first dot
  // is compared: "nul.pack" is refused because of "nul". Without a dot, find gives npos and the
  // whole id is tested.
  return !is_reserved_device_name(id.substr(0, id.find('.'))) &&
         !util::eq_ignore_ascii_case(id, "enshwick");
}

std::string library_id_for_package(const stdfs::path& data_folder, ModKind kind,
                                   std::string_view package_id) {
  std::string base =
      is_plain_mod_id(package_id) ? std::string(package_id) : library::slugify_mod_id(package_id);
  // A slug may begin with "." or "_", which no Library id may: those characters go (with any "-"
  // after them), and a slug made only of them becomes "mod", as an empty slug does.
  base.erase(0, base.find_first_not_of("._-"));
  // When the slug holds nothing but those characters, find_first_not_of gives npos and the erase
  // above clears the whole string.
  if (base.empty())
    base = "mod";
  std::string stem = base.substr(0, kHashedStem);
  // Trims separators left at the cut, so the hashed form does not read "name--1a2b3c". The base
  // starts with another character, so the stem cannot become empty.
  while (!stem.empty() && (stem.back() == '-' || stem.back() == '.' || stem.back() == '_'))
    stem.pop_back();
  std::string candidate = base;
  for (std::uint64_t attempt = 0;; ++attempt) {
    // An id is taken when no item holds it or when its holder is this same package, which lets a
    // repeated import arrive at the same item. If "abc" is held by an item whose identity is
    // "Abc", package "abc" moves on to a hashed candidate.
    const auto identity = library::recorded_manifest_id(data_folder, kind, candidate);
    if (!identity || *identity == package_id)
      return candidate;
    hash::Sha256 digest;
    // The hash depends on the package id and the attempt number alone, so the candidates come in
    // the same order on every import. The number gives a fresh digest when a hashed candidate is
    // held by another package too.
    digest.update(fmt::format("{}\n{}", package_id, attempt));
    candidate = fmt::format("{}-{}", stem, digest.hex().substr(0, kHashedDigits));
  }
}

Result<std::optional<stdfs::path>> scan_package_folder(const stdfs::path& folder, ModKind kind) {
  const auto entries = QUOL_TRY(util::in_context(fs::list_dir(folder), "reading", folder));
  std::vector<stdfs::path> dlls;
  for (const fs::DirEntry& entry : entries) {
    const stdfs::path path = folder / entry.name;
    const std::string_view name = entry.name;
    // The length test keeps the subtraction from wrapping around for short names, and it also
    // rejects a file called just ".dll".
    if (name.size() <= 4 || !util::eq_ignore_ascii_case(name.substr(name.size() - 4), ".dll"))
      continue;
    // With lstat a link to a DLL is no regular file and is left out. A failing lstat ends the
    // whole search with an error, so a DLL is not silently passed over.
    auto meta = fs::lstat(path);
    if (!meta)
      return std::unexpected(util::error_from_io(meta.error()));
    if (meta->type == fs::FileType::Regular)
      dlls.push_back(path);
  }
  // Path order decides which DLL wins when several match, and write_missing_manifest puts that
  // DLL's name into the manifest.
  std::ranges::sort(dlls);
  for (const stdfs::path& dll : dlls) {
    // A DLL that cannot be classified is passed over and the next one is tried.
    auto found = library::classify_import_source(dll);
    if (found && library::library_kind_of(found->detected_class) == kind)
      return dll;
  }
  return std::nullopt;
}

bool pack_matches_found(const json::Value& pack, const stdfs::path& source,
                        const engines::DetectedMod& found) {
  std::optional<std::string> id = library::json_string_member(pack, "id");
  if (!id) {
    // A source given as "packs/foo/" would otherwise yield an empty name. If the name is empty or
    // not UTF-8, the id stays absent and matches only a found pack without an id.
    const std::string name = without_trailing_separator(source).filename().native();
    if (!name.empty() && host::unicode::is_valid_utf8(name))
      id = library::name_mod_id(name);
  }
  return id == found.id && library::json_string_member(pack, "version") == found.version;
}

Result<void> import_engine_package(const stdfs::path& data_folder,
                                   const engines::DetectedMod& found, const stdfs::path& source,
                                   const records::ImportSource& import_source,
                                   library::ImportReport& report) {
  // A skip is a result, not a failure: the reason goes into the report and the call succeeds.
  // Errors are returned through QUOL_TRY instead.
  const auto skip = [&](std::string_view reason) -> Result<void> {
    library::record_skipped(found, report, std::string(reason));
    return {};
  };
  // Both lookups must succeed before *kind is read further down; otherwise the detector's
  // description serves as the reason.
  const bool known = engines::quol_package_id_for(found.detected_class).has_value();
  const auto kind = library::library_kind_of(found.detected_class);
  if (!known || !kind)
    return skip(found.description);
  // Exceeding a limit fails the call and is not recorded as a skip; the test runs before the
  // package is validated or copied.
  QUOL_TRY(quick::check_import_limits(source));
  const bool folder = util::is_folder(source);

  std::optional<std::string> id = found.id;
  std::optional<std::string> version = found.version;
  std::optional<std::string> name = found.name;
  // For a ShroudForge folder the validator's id, name and version replace those from detection, so
  // the rest of the import works with the values that were validated. A lone DLL keeps the
  // detected ones.
  if (found.detected_class == engines::DetectedClass::ShroudForge && folder) {
    auto package = shroudforge::validate_package(source);
    if (!package)
      return skip(fmt::format("not a ShroudForge package Quol can run: {}", package.error().message));
    id = std::move(package->id);
    name = std::move(package->name);
    version = std::move(package->version);
  }
  if (!id || id->empty()) {
    // A package that declares an empty id cannot be named; one without any is named by its
    // display name.
    if (found.id || !name)
      return skip(kNoUsableId);
    id = library::slugify_mod_id(*name);
  }
  // This has to come before the loader rules, whose reasons quote the id: here ids with control
  // characters or excessive length are already turned away.
  if (!is_usable_id(*id))
    return skip(kNoUsableId);
  if (auto refusal = engine_id_refusal(found.detected_class, *id, source, folder))
    return skip(*refusal);
  if (!folder && *kind == ModKind::Ember)
    return skip("add the Ember mod's folder (ember/mods/<mod>/), not the DLL alone");

  // Two ids are in play from here on: library_id names the stored item and goes into a manifest
  // written here, while *id stays the package's own identity.
  const std::string library_id = library_id_for_package(data_folder, *kind, *id);
  const std::string version_text = package_version(version);

  // content refers into staging, so staging has to live until the item is stored. Every return
  // below, skips included, gives up the work folder with it.
  library::Staging staging = QUOL_TRY(library::start_staging(data_folder));
  const stdfs::path& content = staging.content;
  std::uint64_t size = 0;
  std::optional<std::string> digest;
  if (folder) {
    library::CheckedCopy copy = QUOL_TRY(library::copy_unchanged(
        source, content,
        fmt::format("{}: changed while it was imported", util::path_display(source))));
    size = copy.size;
    // The check looks at the copy and not the source, so what passes is what gets stored.
    if (auto failure = QUOL_TRY(content_check_failure(*kind, content, source, found)))
      return skip(*failure);
    std::uint64_t written = 0;
    // written stays 0 for other kinds and for folders that bring their own manifest; that value
    // decides below whether the copy's digest can be kept.
    if (engine_of_kind(*kind))
      written = QUOL_TRY(write_missing_manifest(*kind, content, library_id, version_text));
    size += written;
    // The copy's digest stands for the content unless a manifest was added to it.
    if (written == 0)
      digest = std::move(copy.digest);
  } else {
    QUOL_TRY(util::in_context(fs::create_dirs(content), "creating", content));
    // The same DLL name is used for the copied file and for the manifest, so the manifest points
    // to a file that exists.
    const std::string dll = library::dll_name_of(source, *kind);
    size = QUOL_TRY(util::in_context(fs::copy_file(source, content / dll, fs::CopyModes::New),
                                     "copying", source));
    // Adds 0 for kinds that need no manifest, which lets lone DLLs of all kinds share this path.
    size += QUOL_TRY(write_engine_manifest(*kind, content, library_id, version_text, dll));
  }
  // Reached for every lone DLL and for folders that were given a manifest. It runs after the last
  // write to content, so the digest covers the manifest too.
  if (!digest)
    digest = QUOL_TRY(hash::folder_content_digest(content));

  records::ImportRecord record;
  record.kind = *kind;
  record.id = library_id;
  record.version = version_text;
  record.hash = std::move(*digest);
  record.imported = util::now_rfc3339();
  record.source = import_source;
  record.size = size;
  record.name = name;
  // Read from the finished copy, so a manifest that was just written counts towards the recorded
  // side and clients.
  std::tie(record.side, record.clients) = read_mod_side(*kind, content);
  // The package's own id is kept only when it differs from the Library id. library_id_for_package
  // compares against it on the next import; without it the package would look like a stranger to
  // its own item and get another id.
  if (library_id != *id)
    record.manifest_id = *id;

  // The folder name comes from the package and not from library_id: an XHL plugin uses its own id,
  // already accepted as a Windows folder name by engine_id_refusal. A lone EML file gets no game
  // folder.
  std::optional<std::pair<std::string, std::string>> game_folder;
  if (*kind == ModKind::Xhl)
    game_folder = std::pair{*id, std::string(kXhlNote)};
  else if (*kind == ModKind::Eml && folder)
    game_folder = xhl_core_game_folder_note(source);
  if (game_folder) {
    const auto& [folder_name, note] = *game_folder;
    // The note is added before storing, so it is in the report even when storing fails afterwards.
    // A package without a name is shown by its folder name.
    library::push_unique_entry(
        report, found.path,
        fmt::format("{}: {}, so Quol copies it into the game's mods\\{} folder while a profile "
                    "with it is active",
                    name.value_or(folder_name), note, folder_name));
    record.game_folder = folder_name;
  }
  return library::store_library_item(data_folder, content, std::move(record), report);
}

}  // namespace quol::engine_mods
