// The records of profiles and their activation: the stored profile `Profile` (the data folder's
// `profiles/<id>/meta.json`) with its parts, the profile as written into a game folder
// `ProfileFile` (`quol/profile.json`, `quol/profile.once.json`) with its two-shaped `Dropins`,
// the activation record `Activation` (`installs/<installId>.active.json`) with `OwnLoaderNote`
// and `RetainedPlacement` and the `PendingActivation` beside it, the owner record of a game's
// config copy `ConfigCopyOwner`, the users' native-mod switches `NativeUserState`, and what a removal of every placement did (`RemovalOutcome`, with its note
// on the folders it left in place).
//
// Declared once for the record layer. Undeclared keys are skipped at every level; a declared key
// given twice, a missing required key or a value of the wrong type refuses the whole document.
// `read_profile_file` is the one reader of a game folder's `quol/profile.json`, here so that
// every subsystem that looks at an active profile reads it the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/error.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/records/enums.hpp"

namespace quol {

// ---- the stored profile ----

// One library item chosen for a profile: kind (the list it stands in), id, version and hash name
// exactly one item.
struct ProfileMod {
  std::string id;
  std::string version;
  std::string hash;  // "qdh1:" and 64 hex digits; the bare SHA-256 for a plugin
  bool enabled = true;
  bool operator==(const ProfileMod&) const = default;
};

// One list of mods per mod kind, walked kind by kind in `ModKind` order.
struct ProfileMods {
  std::vector<ProfileMod> quol;
  std::vector<ProfileMod> native;
  std::vector<ProfileMod> plugin;
  std::vector<ProfileMod> emf;
  std::vector<ProfileMod> eml;
  std::vector<ProfileMod> xhl;
  std::vector<ProfileMod> shroudforge;
  std::vector<ProfileMod> set;
  std::vector<ProfileMod> greeneye;
  std::vector<ProfileMod> flame;
  std::vector<ProfileMod> shroudtopia;
  std::vector<ProfileMod> enshwick;
  std::vector<ProfileMod> shroudlink;
  std::vector<ProfileMod> ember;

  // The list of one kind.
  std::vector<ProfileMod>& of(ModKind kind);
  const std::vector<ProfileMod>& of(ModKind kind) const;
  bool operator==(const ProfileMods&) const = default;
};

// The modpack of a bound server; carried unchanged.
struct ModpackRef {
  std::string url;
  std::string sha256;
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::uint64_t> size;
  bool operator==(const ModpackRef&) const = default;
};

// The dedicated server a profile belongs to; carried unchanged.
struct BoundServer {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> address;
  std::optional<ModpackRef> modpack;
  bool operator==(const BoundServer&) const = default;
};

// A stored profile, the contract with the desktop launcher that edits the same files.
struct Profile {
  std::uint32_t format = 1;
  std::string id;
  std::string name;
  std::string created;  // RFC 3339 UTC, whole seconds
  std::string updated;
  std::uint64_t generation = 1;
  std::string notes;
  ProfileMods mods;
  std::vector<ModKind> dropins;  // kinds whose drop-in mods stay on
  bool dropins_engines = false;  // `dropins` alone names the kinds
  DataDirMode data_dir = DataDirMode::Shared;
  std::optional<BoundServer> server;
  std::vector<std::string> late;  // mod ids, carried unchanged
  bool operator==(const Profile&) const = default;
};

// ---- the profile file of a game folder ----

// For which kinds the runtime also loads drop-in mods: every kind (true), none (false) or the
// kinds listed. Read from a boolean or an array of kind names, in that order of tries.
using Dropins = std::variant<bool, std::vector<ModKind>>;

// A mod of a folder kind as the runtime finds it.
struct FolderMod {
  std::string id;
  std::optional<std::string> version;
  std::string path;  // in the form of the file's `pathMode`
  std::optional<std::string> hash;
  bool enabled = true;
  bool operator==(const FolderMod&) const = default;
};

// A plugin (single DLL) mod as the runtime finds it; its id may be absent.
struct PluginMod {
  std::optional<std::string> id;
  std::optional<std::string> version;
  std::string path;
  std::optional<std::string> hash;
  bool enabled = true;
  bool operator==(const PluginMod&) const = default;
};

// One list per kind; declared and written with emf before plugin. quol, native, emf and plugin
// are always written, the other ten only when not empty.
struct ProfileFileMods {
  std::vector<FolderMod> quol;
  std::vector<FolderMod> native;
  std::vector<FolderMod> emf;
  std::vector<PluginMod> plugin;
  std::vector<FolderMod> eml;
  std::vector<FolderMod> xhl;
  std::vector<FolderMod> shroudforge;
  std::vector<FolderMod> set;
  std::vector<FolderMod> greeneye;
  std::vector<FolderMod> flame;
  std::vector<FolderMod> shroudtopia;
  std::vector<FolderMod> enshwick;
  std::vector<FolderMod> shroudlink;
  std::vector<FolderMod> ember;
  bool operator==(const ProfileFileMods&) const = default;
};

// The profile as handed to the framework's runtime in a game folder.
struct ProfileFile {
  std::optional<std::string> schema;  // JSON `$schema`; read, never set
  std::uint32_t format = 1;
  std::string id;
  std::optional<std::string> name;
  std::uint64_t generation = 1;
  std::optional<std::string> written;
  std::optional<std::string> writer;
  std::optional<PathMode> path_mode;
  std::optional<std::string> config_dir;
  std::optional<std::string> data_dir;  // written as null when absent
  Dropins dropins = false;
  std::optional<std::string> fingerprint;
  std::optional<BoundServer> server;  // written as null when absent
  ProfileFileMods mods;
  bool operator==(const ProfileFile&) const = default;
};

// ---- the activation record ----

// Another mod loader found in the game folder and how a kind's mods reach it.
struct OwnLoader {
  ModKind kind = ModKind::Quol;
  Engine engine = Engine::Quol;
  std::string file;
  Via via = Via::Proxy;
  std::string folder;  // relative to the game folder
  Delivery delivery = Delivery::None;
  bool operator==(const OwnLoader&) const = default;
};

// The placement's note on another loader, its `OwnLoader` keys first in the same object.
struct OwnLoaderNote {
  OwnLoader loader;
  std::uint32_t enabled = 0;  // the profile's enabled mods of the kind
  std::vector<std::string> copied;
  std::vector<std::string> not_copied;
  std::vector<std::string> off;
  std::vector<std::string> other_side;
  std::vector<std::string> unreadable;
  std::string text;
  bool operator==(const OwnLoaderNote&) const = default;
};

// A placement left in place, with the reason.
struct RetainedPlacement {
  std::filesystem::path path;
  std::string reason;
  bool may_run = false;
  bool off = false;
  bool operator==(const RetainedPlacement&) const = default;
};

// What the removal of every placement of a game folder did (never written to disk).
struct RemovalOutcome {
  std::vector<std::filesystem::path> removed_folders;  // in receipt order
  std::vector<RetainedPlacement> retained;             // left in place, with the reason
  std::vector<std::string> kept_notes;  // player files kept before their folder was removed
  bool operator==(const RemovalOutcome&) const = default;
};

// The record of a profile's activation in one game install; it has no `format` key.
struct Activation {
  std::string game_id;
  std::string profile_id;
  std::uint64_t generation = 0;
  PathMode path_mode = PathMode::Z;
  std::string profile_json;  // the written profile file's full path, as text
  std::uint32_t copied = 0;
  std::string fingerprint;  // empty when the profile file has none
  std::string activated;    // RFC 3339 UTC, the profile file's `written`
  std::vector<OwnLoaderNote> own_loaders;
  std::vector<std::string> kept_files;
  std::vector<std::string> warnings;
  std::vector<RetainedPlacement> retained;
  std::vector<std::string> safety_notes;
  bool operator==(const Activation&) const = default;
};

// The activation a run is about to put into a game folder, recorded beside the install's
// `Activation` (`installs/<installId>.active.pending.json`) before `quol/profile.json` is
// replaced and removed once the record is written: a run stopped between the two leaves a
// profile file that this data folder still knows as its own.
struct PendingActivation {
  std::string profile_id;
  std::uint64_t generation = 0;
  std::string fingerprint;  // empty when the profile file has none
  std::string written;      // the profile file's `written`
  bool operator==(const PendingActivation&) const = default;
};

// ---- the owner of a game's config copy ----

// A change of the game's config copy under way: the data folder whose copy stood there before
// (none when it is not known) and the data folder putting its own in place.
struct ConfigCopyChange {
  std::optional<std::string> from;
  std::string to;
  bool operator==(const ConfigCopyChange&) const = default;
};

// What a game's config copy and the data folder's config held when the two last agreed (the copy
// made or brought back, or judged and kept aside), file by file (`profile::config_files`: each
// path, as `profile::config_file_key` gives it, to its SHA-256; the data folder's native.json
// left out), so that the game's own changes to its copy are known, and a bring-back cut short.
struct ConfigCopyDigests {
  std::map<std::string, std::string> copy;
  std::map<std::string, std::string> config;
  bool operator==(const ConfigCopyDigests&) const = default;
};

// The record beside a game's config copy of one profile (`<game>/quol/profiles/<id>/
// config-owner.json`): the data folder whose copy is in place (`owner`), or, while a run replaces
// or sets aside the copy, the change under way (`changing`) and no owner; and what the copy and
// the data folder's config held when they last agreed (`inStep`, kept through a change, absent
// in records of earlier releases). Data folders are named by `profile::data_folder_key`.
struct ConfigCopyOwner {
  std::uint32_t format = 1;
  std::optional<std::string> owner;
  std::optional<ConfigCopyChange> changing;
  std::optional<ConfigCopyDigests> in_step;
  bool operator==(const ConfigCopyOwner&) const = default;
};

// ---- the users' native-mod switches ----

// One native mod's switch: absent when the user made no choice.
struct NativeModSwitch {
  std::optional<bool> enabled;
  bool operator==(const NativeModSwitch&) const = default;
};

// A profile configuration folder's `native.json`: switches by mod id, in byte order of the ids.
struct NativeUserState {
  std::uint32_t format = 1;
  std::map<std::string, NativeModSwitch> mods;
  bool operator==(const NativeUserState&) const = default;
};

}  // namespace quol

namespace quol::json {

// `Dropins`: a boolean, else an array of kind names, else "data did not match any variant of
// untagged enum Dropins" (a name that is no kind included).
struct DropinsCodec {
  static bool read(Reader& r, Dropins& out);
  static void write(Writer& w, const Dropins& value);
};

template <>
struct RecordOf<ProfileMod> {
  static constexpr std::string_view name = "ProfileMod";
  static constexpr auto fields = std::tuple{
      required("id", &ProfileMod::id),
      required("version", &ProfileMod::version),
      required("hash", &ProfileMod::hash),
      defaulted("enabled", &ProfileMod::enabled),
  };
};

template <>
struct RecordOf<ProfileMods> {
  using R = ProfileMods;
  static constexpr std::string_view name = "ProfileMods";
  static constexpr auto fields = std::tuple{
      defaulted("quol", &R::quol),
      defaulted("native", &R::native),
      defaulted("plugin", &R::plugin),
      defaulted("emf", &R::emf),
      defaulted("eml", &R::eml),
      defaulted("xhl", &R::xhl),
      defaulted("shroudforge", &R::shroudforge),
      defaulted("set", &R::set),
      defaulted("greeneye", &R::greeneye),
      defaulted("flame", &R::flame),
      defaulted("shroudtopia", &R::shroudtopia),
      defaulted("enshwick", &R::enshwick),
      defaulted("shroudlink", &R::shroudlink),
      defaulted("ember", &R::ember),
  };
};

template <>
struct RecordOf<ModpackRef> {
  static constexpr std::string_view name = "ModpackRef";
  static constexpr auto fields = std::tuple{
      required("url", &ModpackRef::url),
      required("sha256", &ModpackRef::sha256),
      optional("name", &ModpackRef::name),
      optional("version", &ModpackRef::version),
      optional("size", &ModpackRef::size),
  };
};

template <>
struct RecordOf<BoundServer> {
  static constexpr std::string_view name = "BoundServer";
  static constexpr auto fields = std::tuple{
      required("id", &BoundServer::id),
      optional("name", &BoundServer::name),
      optional("address", &BoundServer::address),
      optional("modpack", &BoundServer::modpack),
  };
};

template <>
struct RecordOf<Profile> {
  using R = Profile;
  static constexpr std::string_view name = "Profile";
  static constexpr auto fields = std::tuple{
      required("format", &R::format),
      required("id", &R::id),
      required("name", &R::name),
      required("created", &R::created),
      required("updated", &R::updated),
      required("generation", &R::generation),
      defaulted("notes", &R::notes),
      required("mods", &R::mods),
      defaulted("dropins", &R::dropins),
      defaulted("dropinsEngines", &R::dropins_engines, Write::OmitWhenFalse),
      defaulted("dataDir", &R::data_dir),
      optional("server", &R::server, Write::NullWhenAbsent),
      defaulted("late", &R::late, Write::OmitWhenEmpty),
  };
};

template <>
struct RecordOf<FolderMod> {
  static constexpr std::string_view name = "FolderMod";
  static constexpr auto fields = std::tuple{
      required("id", &FolderMod::id),
      optional("version", &FolderMod::version),
      required("path", &FolderMod::path),
      optional("hash", &FolderMod::hash),
      defaulted("enabled", &FolderMod::enabled, Write::OmitWhenTrue),
  };
};

template <>
struct RecordOf<PluginMod> {
  static constexpr std::string_view name = "PluginMod";
  static constexpr auto fields = std::tuple{
      optional("id", &PluginMod::id),
      optional("version", &PluginMod::version),
      required("path", &PluginMod::path),
      optional("hash", &PluginMod::hash),
      defaulted("enabled", &PluginMod::enabled, Write::OmitWhenTrue),
  };
};

template <>
struct RecordOf<ProfileFileMods> {
  using R = ProfileFileMods;
  static constexpr std::string_view name = "ProfileFileMods";
  static constexpr auto fields = std::tuple{
      defaulted("quol", &R::quol),
      defaulted("native", &R::native),
      defaulted("emf", &R::emf),
      defaulted("plugin", &R::plugin),
      defaulted("eml", &R::eml, Write::OmitWhenEmpty),
      defaulted("xhl", &R::xhl, Write::OmitWhenEmpty),
      defaulted("shroudforge", &R::shroudforge, Write::OmitWhenEmpty),
      defaulted("set", &R::set, Write::OmitWhenEmpty),
      defaulted("greeneye", &R::greeneye, Write::OmitWhenEmpty),
      defaulted("flame", &R::flame, Write::OmitWhenEmpty),
      defaulted("shroudtopia", &R::shroudtopia, Write::OmitWhenEmpty),
      defaulted("enshwick", &R::enshwick, Write::OmitWhenEmpty),
      defaulted("shroudlink", &R::shroudlink, Write::OmitWhenEmpty),
      defaulted("ember", &R::ember, Write::OmitWhenEmpty),
  };
};

template <>
struct RecordOf<ProfileFile> {
  using R = ProfileFile;
  static constexpr std::string_view name = "ProfileFile";
  static constexpr auto fields = std::tuple{
      optional("$schema", &R::schema),
      required("format", &R::format),
      required("id", &R::id),
      optional("name", &R::name),
      required("generation", &R::generation),
      optional("written", &R::written),
      optional("writer", &R::writer),
      optional("pathMode", &R::path_mode),
      optional("configDir", &R::config_dir),
      optional("dataDir", &R::data_dir, Write::NullWhenAbsent),
      defaulted<DropinsCodec>("dropins", &R::dropins),
      optional("fingerprint", &R::fingerprint),
      optional("server", &R::server, Write::NullWhenAbsent),
      required("mods", &R::mods),
  };
};

template <>
struct RecordOf<OwnLoader> {
  static constexpr std::string_view name = "OwnLoader";
  static constexpr auto fields = std::tuple{
      required("kind", &OwnLoader::kind),
      required("engine", &OwnLoader::engine),
      required("file", &OwnLoader::file),
      required("via", &OwnLoader::via),
      required("folder", &OwnLoader::folder),
      required("delivery", &OwnLoader::delivery),
  };
};

template <>
struct RecordOf<OwnLoaderNote> {
  using R = OwnLoaderNote;
  static constexpr std::string_view name = "OwnLoaderNote";
  static constexpr auto fields = std::tuple{
      flatten(&R::loader),
      required("enabled", &R::enabled),
      required("copied", &R::copied),
      required("notCopied", &R::not_copied),
      defaulted("off", &R::off, Write::OmitWhenEmpty),
      defaulted("otherSide", &R::other_side, Write::OmitWhenEmpty),
      defaulted("unreadable", &R::unreadable, Write::OmitWhenEmpty),
      required("text", &R::text),
  };
};

template <>
struct RecordOf<RetainedPlacement> {
  static constexpr std::string_view name = "RetainedPlacement";
  static constexpr auto fields = std::tuple{
      required("path", &RetainedPlacement::path),
      required("reason", &RetainedPlacement::reason),
      required("mayRun", &RetainedPlacement::may_run),
      defaulted("off", &RetainedPlacement::off, Write::OmitWhenFalse),
  };
};

template <>
struct RecordOf<Activation> {
  using R = Activation;
  static constexpr std::string_view name = "Activation";
  static constexpr auto fields = std::tuple{
      required("gameId", &R::game_id),
      required("profileId", &R::profile_id),
      required("generation", &R::generation),
      required("pathMode", &R::path_mode),
      required("profileJson", &R::profile_json),
      required("copied", &R::copied),
      required("fingerprint", &R::fingerprint),
      required("activated", &R::activated),
      defaulted("ownLoaders", &R::own_loaders, Write::OmitWhenEmpty),
      defaulted("keptFiles", &R::kept_files, Write::OmitWhenEmpty),
      defaulted("warnings", &R::warnings, Write::OmitWhenEmpty),
      defaulted("retained", &R::retained, Write::OmitWhenEmpty),
      defaulted("safetyNotes", &R::safety_notes, Write::OmitWhenEmpty),
  };
};

template <>
struct RecordOf<PendingActivation> {
  using R = PendingActivation;
  static constexpr std::string_view name = "PendingActivation";
  static constexpr auto fields = std::tuple{
      required("profileId", &R::profile_id),
      required("generation", &R::generation),
      required("fingerprint", &R::fingerprint),
      required("written", &R::written),
  };
};

template <>
struct RecordOf<ConfigCopyChange> {
  static constexpr std::string_view name = "ConfigCopyChange";
  static constexpr auto fields = std::tuple{
      optional("from", &ConfigCopyChange::from),
      required("to", &ConfigCopyChange::to),
  };
};

template <>
struct RecordOf<ConfigCopyDigests> {
  static constexpr std::string_view name = "ConfigCopyDigests";
  static constexpr auto fields = std::tuple{
      required("copy", &ConfigCopyDigests::copy),
      required("config", &ConfigCopyDigests::config),
  };
};

template <>
struct RecordOf<ConfigCopyOwner> {
  static constexpr std::string_view name = "ConfigCopyOwner";
  static constexpr auto fields = std::tuple{
      required("format", &ConfigCopyOwner::format),
      optional("owner", &ConfigCopyOwner::owner),
      optional("changing", &ConfigCopyOwner::changing),
      optional("inStep", &ConfigCopyOwner::in_step),
  };
};

template <>
struct RecordOf<NativeModSwitch> {
  static constexpr std::string_view name = "NativeModSwitch";
  static constexpr auto fields = std::tuple{
      optional("enabled", &NativeModSwitch::enabled),
  };
};

template <>
struct RecordOf<NativeUserState> {
  static constexpr std::string_view name = "NativeUserState";
  static constexpr auto fields = std::tuple{
      required("format", &NativeUserState::format),
      defaulted("mods", &NativeUserState::mods),
  };
};

}  // namespace quol::json

namespace quol::util {

// The record files of this module: pretty JSON with a final line feed, written atomically; read
// with a byte-order mark skipped, a missing file (or folder on the way) as no record, and a file
// that does not fit as "<path>: <message>" (Parse).
inline Result<std::optional<Profile>> read_profile_json(const std::filesystem::path& path) {
  return read_json<Profile>(path);
}
inline Result<void> write_profile_json(const std::filesystem::path& path, const Profile& profile) {
  return write_json(path, profile);
}
inline Result<void> write_profile_file_json(const std::filesystem::path& path,
                                            const ProfileFile& file) {
  return write_json(path, file);
}
inline Result<std::optional<Activation>> read_activation_json(const std::filesystem::path& path) {
  return read_json<Activation>(path);
}
inline Result<void> write_activation_json(const std::filesystem::path& path,
                                          const Activation& activation) {
  return write_json(path, activation);
}

inline Result<std::optional<PendingActivation>> read_pending_activation_json(
    const std::filesystem::path& path) {
  return read_json<PendingActivation>(path);
}
inline Result<void> write_pending_activation_json(const std::filesystem::path& path,
                                                  const PendingActivation& pending) {
  return write_json(path, pending);
}

inline Result<std::optional<ConfigCopyOwner>> read_config_copy_owner_json(
    const std::filesystem::path& path) {
  return read_json<ConfigCopyOwner>(path);
}
inline Result<void> write_config_copy_owner_json(const std::filesystem::path& path,
                                                 const ConfigCopyOwner& owner) {
  return write_json(path, owner);
}

}  // namespace quol::util

namespace quol::engine_mods {

// The note on folders a removal left in place: "Kept mod folders to preserve player files: ..."
// naming each as "<path> (<reason>)", joined by "; "; none when nothing was retained.
std::optional<std::string> kept_folders_note(const RemovalOutcome& outcome);

}  // namespace quol::engine_mods

namespace quol::profile {

// The game folder's `quol/profile.json`, or no value when there is none. Formats 0 and 1 are
// read; a file that parses with a higher format fails (Unsupported) with "quol/profile.json
// format <n> (this Quol reads format 1)". Read and parse failures as `util::read_json`.
Result<std::optional<ProfileFile>> read_profile_file(const std::filesystem::path& game_folder);

}  // namespace quol::profile
