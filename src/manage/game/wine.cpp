/*
 * Turns the text of a `wine` setting into the paths of a wine and a wineserver program. Control
 * runs from `parse_wine_spec`, which judges the form of the text, to `resolve_wine`, which takes
 * one branch per form and looks at the disk. Both "ge" forms end in `tool_wine_pair`, a bare build
 * name after a search of `list_ge_proton_builds`; "system" goes through `system_wine_pair`. The
 * functions share no state, so a build added or removed between two calls changes the next result.
 * `wine_version` takes the resolved pair and starts its wine program.
 */
#include "manage/game/wine.hpp"

#include <algorithm>
#include <utility>

#include <fmt/core.h>
#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/process.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/util.hpp"

namespace quol::wine {

namespace fs = host::fs;

namespace {

// An existing entry that is not a folder, links followed; a failing query counts as none.
bool is_file(const stdfs::path& path) {
  auto meta = fs::stat(path);
  return meta && meta->type != fs::FileType::Directory;
}

Error not_found(std::string message) {
  return util::error_new(ErrorCode::NotFound, std::move(message));
}

std::string joined_names(const std::vector<GeProtonBuild>& builds) {
  std::string out;
  for (const GeProtonBuild& build : builds)
    out += (out.empty() ? "" : ", ") + build.name;
  return out;
}

}  // namespace

Result<WineSpec> parse_wine_spec(std::string_view value, const stdfs::path& home) {
  const std::string_view text = host::unicode::trim(value);
  if (text.empty())
    return std::unexpected(
        util::invalid_argument("wine is empty (ge, ge:<GE-Proton folder>, system or a path)"));
  if (text == "ge")
    return WineSpec{WineSpec::Ge{}};
  if (text == "system")
    return WineSpec{WineSpec::System{}};
  // The exact words are tested before this prefix, and the match is case-sensitive.
  // "ge:GE-Proton9-7" keeps "GE-Proton9-7", the text after the three prefix characters; whether
  // such a build exists is left to `resolve_wine`. Text such as "gecko" matches no form and is
  // refused below as a path that is not absolute.
  if (text.starts_with("ge:")) {
    if (text.size() == 3)
      return std::unexpected(
          util::invalid_argument("wine = \"ge:\" needs a GE-Proton folder name or path"));
    return WineSpec{WineSpec::GeFolder{std::string(text.substr(3))}};
  }
  // The tilde is expanded before the absolute test, because "~/wine" is itself a relative path and
  // would be refused.
  stdfs::path path = util::expand_tilde(text, home);
  if (!path.is_absolute()) {
    return std::unexpected(util::invalid_argument(fmt::format(
        "wine must be ge, ge:<GE-Proton folder>, system or an absolute path, not {}",
        util::quoted(text))));
  }
  return WineSpec{WineSpec::Path{std::move(path)}};
}

std::string wine_spec_text(const WineSpec& spec) {
  // `std::visit` needs an overload for each alternative, so a new form added to the variant does
  // not compile until it has a text here.
  struct Text {
    std::string operator()(const WineSpec::Ge&) const { return "ge"; }
    std::string operator()(const WineSpec::GeFolder& ge) const { return "ge:" + ge.text; }
    std::string operator()(const WineSpec::System&) const { return "system"; }
    std::string operator()(const WineSpec::Path& p) const { return util::path_display(p.path); }
  };
  return std::visit(Text{}, spec.choice);
}

std::vector<stdfs::path> compat_tool_dirs(const stdfs::path& home) {
  return {home / ".local/share/Steam/compatibilitytools.d",
          home / ".steam/root/compatibilitytools.d", home / ".steam/steam/compatibilitytools.d",
          "/usr/share/steam/compatibilitytools.d"};
}

std::vector<GeProtonBuild> list_ge_proton_builds(const stdfs::path& home) {
  std::vector<GeProtonBuild> builds;
  for (const stdfs::path& dir : compat_tool_dirs(home)) {
    // A search folder that is missing or unreadable is passed over, since few systems have all of
    // them.
    auto entries = fs::list_dir(dir);
    if (!entries)
      continue;
    for (const fs::DirEntry& entry : *entries) {
      // The lossy name serves for matching and display. The path below is built from the raw entry
      // name, so a name that is not valid UTF-8 still leads to its folder.
      std::string name = host::unicode::lossy_utf8(entry.name);
      if (!name.starts_with("GE-Proton") || util::ge_proton_version(name).empty())
        continue;
      const stdfs::path listed = dir / entry.name;
      if (!is_file(listed / "files/bin/wine"))
        continue;
      // `.steam/root` and `.steam/steam` are commonly links to one Steam folder, so the same build
      // turns up under several paths. Resolving links lets the comparison below recognise it; when
      // that fails, the listed path stands in. The name remains the one listed, even if the entry
      // is a link to a folder with another name.
      auto resolved = fs::canonical(listed);
      stdfs::path folder = resolved ? std::move(*resolved) : listed;
      const bool seen = std::ranges::any_of(builds, [&](const GeProtonBuild& build) {
        return util::clean_path(build.folder) == util::clean_path(folder);
      });
      if (!seen)
        builds.push_back({std::move(name), std::move(folder)});
    }
  }
  // Stable, so builds that compare as equal keep the search order: one in the home folder stays
  // ahead of its namesake in /usr/share.
  std::ranges::stable_sort(builds, [](const GeProtonBuild& a, const GeProtonBuild& b) {
    return util::cmp_ge_proton_newest_first(a.name, b.name);
  });
  return builds;
}

Result<WineInstall> folder_wine_pair(const stdfs::path& folder, std::string label) {
  stdfs::path wine = folder / "wine";
  stdfs::path wineserver = folder / "wineserver";
  if (!is_file(wine))
    return std::unexpected(
        not_found(fmt::format("{} is not an executable wine", util::path_display(wine))));
  if (!is_file(wineserver))
    return std::unexpected(
        not_found(fmt::format("no wineserver next to {}", util::path_display(wine))));
  // The paths are moved out last, because both messages above still need `wine`.
  return WineInstall{std::move(wine), std::move(wineserver), std::move(label)};
}

Result<WineInstall> tool_wine_pair(const stdfs::path& tool_folder, std::string label) {
  return folder_wine_pair(tool_folder / "files/bin", std::move(label));
}

Result<WineInstall> system_wine_pair(const host::env::Snapshot& env,
                                     std::span<const std::string_view> wineserver_fallbacks) {
  auto wine = util::find_on_path("wine", env);
  if (!wine)
    return std::unexpected(not_found("wine = \"system\" but there is no wine on PATH"));
  std::optional<stdfs::path> wineserver = util::find_on_path("wineserver", env);
  // Runs only while no wineserver is known: one from PATH skips the loop altogether, and the first
  // fallback that is a file ends it.
  for (std::size_t i = 0; !wineserver && i < wineserver_fallbacks.size(); ++i) {
    if (is_file(stdfs::path(wineserver_fallbacks[i])))
      wineserver = stdfs::path(wineserver_fallbacks[i]);
  }
  if (!wineserver)
    return std::unexpected(not_found("wine = \"system\" but there is no wineserver on PATH"));
  // The label is made before the next statement moves the path out of `wine`.
  std::string label = fmt::format("system ({})", util::path_display(*wine));
  return WineInstall{std::move(*wine), std::move(*wineserver), std::move(label)};
}

Result<WineInstall> resolve_wine(const WineSpec& spec, const stdfs::path& home) {
  if (std::holds_alternative<WineSpec::Ge>(spec.choice)) {
    // The list is sorted newest first, so its front is the build that "ge" means. The label
    // carries that build's name, as the bare word does not tell which one was taken.
    const auto builds = list_ge_proton_builds(home);
    if (builds.empty()) {
      std::vector<std::string> dirs;
      for (const stdfs::path& dir : compat_tool_dirs(home))
        dirs.push_back(util::path_display(dir));
      return std::unexpected(not_found(
          fmt::format("no GE-Proton found in {} (install one, or use wine = \"system\" or a path)",
                      fmt::join(dirs, ", "))));
    }
    return tool_wine_pair(builds.front().folder, fmt::format("ge ({})", builds.front().name));
  }
  if (const auto* ge = std::get_if<WineSpec::GeFolder>(&spec.choice)) {
    // A "/" anywhere makes the text a folder, which skips the search and the GE-Proton name check.
    // Without one it must equal a listed build's name exactly: "GE-Proton9" does not find
    // "GE-Proton9-7".
    if (ge->text.find('/') != std::string::npos) {
      const stdfs::path folder =
          ge->text.starts_with("~/") ? util::expand_tilde(ge->text, home) : stdfs::path(ge->text);
      return tool_wine_pair(folder, "ge:" + util::path_display(folder));
    }
    const auto builds = list_ge_proton_builds(home);
    for (const GeProtonBuild& build : builds) {
      if (build.name == ge->text)
        return tool_wine_pair(build.folder, "ge:" + ge->text);
    }
    return std::unexpected(
        not_found(fmt::format("GE-Proton {} not found (installed: {})", ge->text,
                              builds.empty() ? std::string("none") : joined_names(builds))));
  }
  if (std::holds_alternative<WineSpec::System>(spec.choice))
    return system_wine_pair(host::env::capture(), kSystemWineserverFallbacks);

  // The three other forms have returned by now, so `std::get` cannot throw here; a fifth form
  // would need its own branch above.
  const stdfs::path& path = std::get<WineSpec::Path>(spec.choice).path;
  if (util::is_folder(path)) {
    std::string label = util::path_display(path);
    // The tool layout is tried first, so a folder holding both files/bin/wine and a top-level wine
    // resolves to the one in files/bin.
    if (fs::stat(path / "files/bin/wine"))
      return tool_wine_pair(path, std::move(label));
    return folder_wine_pair(path, std::move(label));
  }
  if (!path.has_relative_path())
    return std::unexpected(util::invalid_argument("wine path has no folder"));
  if (!is_file(path))
    return std::unexpected(
        not_found(fmt::format("{} is not executable", util::path_display(path))));
  // For a wine file the wineserver must sit in the same folder: /opt/w/bin/wine needs
  // /opt/w/bin/wineserver. PATH and the system fallbacks are not consulted.
  stdfs::path wineserver = path.parent_path() / "wineserver";
  if (!is_file(wineserver))
    return std::unexpected(
        not_found(fmt::format("no wineserver next to {}", util::path_display(path))));
  return WineInstall{path, std::move(wineserver), util::path_display(path)};
}

std::optional<std::string> wine_version(const WineInstall& install) {
  host::process::Command command(install.wine);
  command.arg("--version").env_remove("DISPLAY");
  // With null input the program cannot wait for somebody to type. Its error output is captured too
  // but not used, which keeps it off the caller's terminal.
  command.in = host::process::Stdio::null();
  command.out = host::process::Stdio::pipe();
  command.err = host::process::Stdio::pipe();
  auto output = host::process::run_captured(std::move(command));
  if (!output)
    return std::nullopt;
  // The trimmed text is copied into a string within this one statement, while the temporary it was
  // cut from still exists. The exit code is not looked at; the printed text alone decides.
  std::string text(host::unicode::trim(host::unicode::lossy_utf8(output->out)));
  if (text.empty())
    return std::nullopt;
  return text;
}

}  // namespace quol::wine
