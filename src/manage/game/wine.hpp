// Wine selection: the `wine` value of a server instance, the GE-Proton builds installed for the
// user, and the `wine` and `wineserver` programs a value resolves to.
//
// A value is "ge" (the newest GE-Proton build), "ge:<name or folder>", "system" (the wine on
// PATH) or an absolute path (a Wine folder, a Proton-style tool folder holding files/bin, or a
// `wine` file). Resolving looks at folders and files only; `wine_version` is the one operation
// that runs a program. Nothing is written or kept between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/env.hpp"
#include "manage/foundation/error.hpp"

namespace quol::wine {

namespace stdfs = std::filesystem;

// An instance's choice of Wine, one of four forms.
struct WineSpec {
  struct Ge {  // the newest GE-Proton build installed
    bool operator==(const Ge&) const = default;
  };
  struct GeFolder {  // "ge:" and a build name, or a build folder when it holds a "/"
    std::string text;
    bool operator==(const GeFolder&) const = default;
  };
  struct System {  // the wine found on PATH
    bool operator==(const System&) const = default;
  };
  struct Path {  // a Wine folder, a tool folder or a wine file
    stdfs::path path;
    bool operator==(const Path&) const = default;
  };
  std::variant<Ge, GeFolder, System, Path> choice;

  bool operator==(const WineSpec&) const = default;
};

// A resolved Wine build: its two programs and how it is named to people.
struct WineInstall {
  stdfs::path wine;
  stdfs::path wineserver;
  std::string label;

  bool operator==(const WineInstall&) const = default;
};

// One installed GE-Proton build: its folder's name and the folder (resolved through links when
// that works).
struct GeProtonBuild {
  std::string name;
  stdfs::path folder;

  bool operator==(const GeProtonBuild&) const = default;
};

// Reads a `wine` value (trimmed of white space at both ends); "~" and "~/" lead to `home`. Fails
// (InvalidArgument) for an empty value, for "ge:" alone and for a path that is not absolute.
Result<WineSpec> parse_wine_spec(std::string_view value, const stdfs::path& home);

// The text form of a selection: "ge", "ge:<text>", "system" or the path as displayed.
std::string wine_spec_text(const WineSpec& spec);

// The four folders searched for GE-Proton builds, in search order.
std::vector<stdfs::path> compat_tool_dirs(const stdfs::path& home);

// The GE-Proton builds in the search folders that hold files/bin/wine, newest first; a build seen
// through two search folders is listed once, from the first. Unreadable folders and entries are
// left out; never fails.
std::vector<GeProtonBuild> list_ge_proton_builds(const stdfs::path& home);

// Resolves a selection into its programs. Fails (NotFound) when no GE-Proton build is installed,
// the named build or the programs are missing, and (InvalidArgument) for a path without a folder.
Result<WineInstall> resolve_wine(const WineSpec& spec, const stdfs::path& home);

// The programs of a Proton-style tool folder: `folder_wine_pair` of its files/bin.
Result<WineInstall> tool_wine_pair(const stdfs::path& tool_folder, std::string label);

// The programs "wine" and "wineserver" of a folder. Fails (NotFound) when either is not a file.
Result<WineInstall> folder_wine_pair(const stdfs::path& folder, std::string label);

// Where a `wineserver` is looked for when PATH has none, in order.
inline constexpr std::string_view kSystemWineserverFallbacks[] = {
    "/usr/lib/wine/wineserver", "/usr/lib/wine/wineserver64", "/usr/lib64/wine/wineserver"};

// The "system" selection under a given environment: wine from PATH, wineserver from PATH or the
// first fallback that is a file. Fails (NotFound) when either is missing.
Result<WineInstall> system_wine_pair(const host::env::Snapshot& env,
                                     std::span<const std::string_view> wineserver_fallbacks);

// The text `<wine> --version` prints (run without DISPLAY), trimmed; nothing when the program
// cannot be started or prints nothing. Never fails.
std::optional<std::string> wine_version(const WineInstall& install);

}  // namespace quol::wine
