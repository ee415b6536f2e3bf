// The small enumerations that shared records hold, with their JSON names.
//
// Each value is written as its JSON name in a JSON string and read from that string or from an
// object whose single member has the name as key and null as value (json_record.hpp). Names
// are matched exactly and case-sensitively; any other name is refused with the unknown-variant
// error listing every name in index order. `OverlapKind::Other` has no name: null and every
// unknown name read as it. `json::enum_name(value)` and `json::enum_from_name<E>(text)` convert by
// hand.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "manage/formats/json_record.hpp"

namespace quol {

// A value's position is its index into the JSON names further down, so adding, removing or moving
// a value needs the same edit in its `EnumNames`. Swapping two values here alone still compiles
// and silently exchanges their names. Value-initialising picks the first entry, so `Side{}` is
// Server.
enum class Side : std::uint8_t { Server, Client, Both };
// Shares the indices of Server and Client with `Side` but has no value for both sides, so the text
// "both" is refused when one of these is read.
enum class InstallSide : std::uint8_t { Server, Client };
enum class Clients : std::uint8_t { None, Quol, Mod };
enum class NativePhase : std::uint8_t { DllMain, Early, Boot, World };
// The order is also that of the array behind `display_name` in enums.cpp, so a change here touches
// two name tables.
enum class Platform : std::uint8_t { Proton, Wine, Windows };
enum class SteamFlavor : std::uint8_t { Native, Flatpak, Snap, Windows };
enum class PathMode : std::uint8_t { Z, Native, Copy };
// Client comes first here, while `Side` and `InstallSide` start with Server. Casting by number
// between them would turn Client (0) into Server (0), so convert case by case.
enum class GameKind : std::uint8_t { Client, Server };
enum class LaunchMode : std::uint8_t { Profile, Vanilla, NoMods, Once };
enum class Via : std::uint8_t { Proxy, Chain, EmfChain, HostedShroudForge };
enum class Delivery : std::uint8_t { Placed, Plugin, None };
enum class ReplaceAction : std::uint8_t { Chained, BackedUp, Replaced, Adopted };
enum class ReplacedClass : std::uint8_t { Quol, ShroudForge, Emf, Unknown, File };
enum class DataDirMode : std::uint8_t { Shared, Profile };
// Other stays last because the named values must fill indices 0 to 2 without a gap. A new named
// kind goes before it.
enum class OverlapKind : std::uint8_t { ForeignBefore, ForeignOver, Refused, Other };
enum class NativeModState : std::uint8_t {
  Pending,
  Loaded,
  Failed,
  Disabled,
  Skipped,
  Policy,
  Unsupported
};
// Both the JSON names and the array in enums.cpp follow this order. A seventh value without a
// seventh entry in enums.cpp would make `display_name` read past its array's end.
enum class DllLoadStatus : std::uint8_t { Loaded, Failed, Missing, Refused, Duplicate, Skipped };
// Listed again in enums.cpp in this order, as with `DllLoadStatus`; extend both name tables
// together with the enum.
enum class ChainEntryDetail : std::uint8_t {
  SelfProxy,
  System,
  Quol,
  ShroudForge,
  NotDll,
  Outside,
  TooMany
};
enum class ChainEntrySource : std::uint8_t { Chain, Emf, Profile };
// Not interchangeable by number with `NativeModState`: Disabled is 2 and Failed 3 here, but there
// Failed is 2 and Disabled 3.
enum class ManagedModState : std::uint8_t { Pending, Loaded, Disabled, Failed, Skipped, Unloaded };
enum class ModSource : std::uint8_t { Profile, Dropin };
enum class FindingLevel : std::uint8_t { Problem, Warning, Info };
// Append new kinds at the end. Some stored lists may hold the index instead of the name, so moving
// a value would change what existing data means: 6 reads as ShroudForge only while it stays
// seventh.
enum class ModKind : std::uint8_t {
  Quol,
  Native,
  Plugin,
  Emf,
  Eml,
  Xhl,
  ShroudForge,
  Set,
  GreenEye,
  Flame,
  Shroudtopia,
  Enshwick,
  ShroudLink,
  Ember
};
// Every value here also exists in `EngineKind`, but at a number that cannot be computed by a fixed
// offset.
enum class Engine : std::uint8_t {
  Quol,
  Emf,
  ShroudForge,
  Eml,
  Set,
  Enshwick,
  GreenEye,
  Shroudtopia,
  Flame,
  ShroudLink,
  Ember,
  ModLoaderProxy,
  UltimateAsiLoader,
  Aldrich,
  LiveMap,
  SharedXp,
  ReShade,
  ChainLoader
};
// Holds the values of `Engine` plus None, Unknown and NotDll. Adding one to an `Engine` index is
// not a conversion: Quol goes from 0 to 1 and Eml from 3 to 4, but ShroudForge is 2 in both and
// Emf goes from 1 to 3.
enum class EngineKind : std::uint8_t {
  None,
  Quol,
  ShroudForge,
  Emf,
  Eml,
  Set,
  Enshwick,
  GreenEye,
  Shroudtopia,
  Flame,
  ShroudLink,
  Ember,
  ModLoaderProxy,
  UltimateAsiLoader,
  Aldrich,
  LiveMap,
  SharedXp,
  ReShade,
  ChainLoader,
  Unknown,
  NotDll
};

// The support report's names of these values ("Loaded", ..., "SelfProxy", ..., "TooMany").
std::string_view display_name(DllLoadStatus value);
// These texts are not the JSON names with capitals: SelfProxy is shown as "SelfProxy" but stored
// as "self", and TooMany is stored as "too-many".
std::string_view display_name(ChainEntryDetail value);
// How the game runs, as `client status` and the support report show it ("Proton", "Wine", "Windows").
std::string_view display_name(Platform value);

// An explicit specialisation must be declared before the first use that would instantiate the
// template, so code that reads or writes these enums as JSON has to include this header first.
template <>
struct json::EnumNames<Side> {
  // The array length is written out by hand. One name too many fails to compile, but one too few
  // leaves an empty name at the end without an error.
  static constexpr std::array<std::string_view, 3> names = {"server", "client", "both"};
};

template <>
struct json::EnumNames<InstallSide> {
  static constexpr std::array<std::string_view, 2> names = {"server", "client"};
};

template <>
struct json::EnumNames<Clients> {
  static constexpr std::array<std::string_view, 3> names = {"none", "quol", "mod"};
};

template <>
struct json::EnumNames<NativePhase> {
  // "dllmain" is a single word, without the hyphen that other multi-word names such as "no-mods"
  // carry.
  static constexpr std::array<std::string_view, 4> names = {"dllmain", "early", "boot", "world"};
};

template <>
struct json::EnumNames<Platform> {
  // Matching is case-sensitive, so the text from `display_name` ("Proton") cannot be read back as
  // this JSON name ("proton").
  static constexpr std::array<std::string_view, 3> names = {"proton", "wine", "windows"};
};

template <>
struct json::EnumNames<SteamFlavor> {
  static constexpr std::array<std::string_view, 4> names = {"native", "flatpak", "snap", "windows"};
};

template <>
struct json::EnumNames<PathMode> {
  static constexpr std::array<std::string_view, 3> names = {"z", "native", "copy"};
};

template <>
struct json::EnumNames<GameKind> {
  static constexpr std::array<std::string_view, 2> names = {"client", "server"};
};

template <>
struct json::EnumNames<LaunchMode> {
  static constexpr std::array<std::string_view, 4> names = {"profile", "vanilla", "no-mods",
                                                            "once"};
};

template <>
struct json::EnumNames<Via> {
  // The last name splits "shroud-forge", whereas `ReplacedClass`, `ModKind`, `Engine` and
  // `EngineKind` spell it "shroudforge". Names cannot be built from one another by a common rule.
  static constexpr std::array<std::string_view, 4> names = {"proxy", "chain", "emf-chain",
                                                            "hosted-shroud-forge"};
};

template <>
struct json::EnumNames<Delivery> {
  static constexpr std::array<std::string_view, 3> names = {"placed", "plugin", "none"};
};

template <>
struct json::EnumNames<ReplaceAction> {
  static constexpr std::array<std::string_view, 4> names = {"chained", "backed-up", "replaced",
                                                            "adopted"};
};

template <>
struct json::EnumNames<ReplacedClass> {
  static constexpr std::array<std::string_view, 5> names = {"quol", "shroudforge", "emf", "unknown",
                                                            "file"};
};

template <>
struct json::EnumNames<DataDirMode> {
  static constexpr std::array<std::string_view, 2> names = {"shared", "profile"};
};

template <>
struct json::EnumNames<OverlapKind> {
  // Three names for four values: Other has index 3, one past the end, so code indexing this array
  // directly must handle Other first.
  static constexpr std::array<std::string_view, 3> names = {"foreign-before", "foreign-over",
                                                            "refused"};
  // Lets reading fall back to Other where the remaining enums here refuse an unknown name. The
  // original text is not kept in the value, so it cannot be recovered from Other.
  static constexpr bool other = true;
};

template <>
struct json::EnumNames<NativeModState> {
  // Index 2 is "failed" and index 3 "disabled", the reverse of the managed states' names below.
  static constexpr std::array<std::string_view, 7> names = {
      "pending", "loaded", "failed", "disabled", "skipped", "policy", "unsupported"};
};

template <>
struct json::EnumNames<DllLoadStatus> {
  static constexpr std::array<std::string_view, 6> names = {"loaded",  "failed",    "missing",
                                                            "refused", "duplicate", "skipped"};
};

template <>
struct json::EnumNames<ChainEntryDetail> {
  // "self" is the short form for SelfProxy; a reader given "self-proxy" refuses it.
  static constexpr std::array<std::string_view, 7> names = {
      "self", "system", "quol", "shroudforge", "not-dll", "outside", "too-many"};
};

template <>
struct json::EnumNames<ChainEntrySource> {
  static constexpr std::array<std::string_view, 3> names = {"chain", "emf", "profile"};
};

template <>
struct json::EnumNames<ManagedModState> {
  static constexpr std::array<std::string_view, 6> names = {"pending", "loaded",  "disabled",
                                                            "failed",  "skipped", "unloaded"};
};

template <>
struct json::EnumNames<ModSource> {
  static constexpr std::array<std::string_view, 2> names = {"profile", "dropin"};
};

template <>
struct json::EnumNames<FindingLevel> {
  static constexpr std::array<std::string_view, 3> names = {"problem", "warning", "info"};
};

template <>
struct json::EnumNames<ModKind> {
  // The position counts as much as the spelling here, since an index may be read in place of a
  // name: 0 is "quol" and 13 is "ember".
  static constexpr std::array<std::string_view, 14> names = {
      "quol", "native",   "plugin", "emf",         "eml",      "xhl",        "shroudforge",
      "set",  "greeneye", "flame",  "shroudtopia", "enshwick", "shroudlink", "ember"};
  // Lists of kinds held in buffered values (a profile's drop-in kinds) may give the index.
  static constexpr bool buffered_index = true;
};

template <>
struct json::EnumNames<Engine> {
  // Multi-word loaders are hyphenated here but not in `EngineKind`: ModLoaderProxy is
  // "mod-loader-proxy" in this list and "modloaderproxy" in the other. Text written for one enum
  // may therefore be refused by the other, although "quol" or "reshade" fits both.
  static constexpr std::array<std::string_view, 18> names = {"quol",
                                                             "emf",
                                                             "shroudforge",
                                                             "eml",
                                                             "set",
                                                             "enshwick",
                                                             "greeneye",
                                                             "shroudtopia",
                                                             "flame",
                                                             "shroudlink",
                                                             "ember",
                                                             "mod-loader-proxy",
                                                             "ultimate-asi-loader",
                                                             "aldrich",
                                                             "live-map",
                                                             "shared-xp",
                                                             "reshade",
                                                             "chain-loader"};
};

template <>
struct json::EnumNames<EngineKind> {
  // "none", "unknown" and "notdll" are ordinary names that are written and read like the rest.
  // Without an `other` flag, an unrecognised text is refused and does not become Unknown. Note
  // "notdll" here against "not-dll" in `ChainEntryDetail`.
  static constexpr std::array<std::string_view, 21> names = {"none",
                                                             "quol",
                                                             "shroudforge",
                                                             "emf",
                                                             "eml",
                                                             "set",
                                                             "enshwick",
                                                             "greeneye",
                                                             "shroudtopia",
                                                             "flame",
                                                             "shroudlink",
                                                             "ember",
                                                             "modloaderproxy",
                                                             "ultimateasiloader",
                                                             "aldrich",
                                                             "livemap",
                                                             "sharedxp",
                                                             "reshade",
                                                             "chainloader",
                                                             "unknown",
                                                             "notdll"};
};

}  // namespace quol
