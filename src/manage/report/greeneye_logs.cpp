#include "manage/report/greeneye_logs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/game_path.hpp"
#include "manage/report/blanking.hpp"
#include "manage/report/entries.hpp"
#include "manage/report/entry_names.hpp"
#include "manage/report/findings.hpp"
#include "manage/report/listing.hpp"

namespace quol::report {

namespace {

namespace fs = std::filesystem;

struct Root {
  std::string_view label;
  fs::path path;
};

struct Candidate {
  std::string id;
  fs::path folder;
};

// The mods that Greeneye's state file names, with their folders as host paths.
void state_file_candidates(const SectionInput& input, std::vector<Candidate>& out) {
  constexpr std::string_view kStateFile = "quol/state/greeneye.json";
  // A state file reached through a link is not read (the engine states say so already).
  if (refused_game_path(input.root, kStateFile))
    return;
  auto state = util::read_json_value(game_path(input.root, kStateFile));
  if (!state || !*state)
    return;
  const json::Value* mods = (*state)->find("mods");
  if (mods == nullptr || mods->as_array() == nullptr)
    return;
  for (const json::Value& mod : *mods->as_array()) {
    std::optional<std::string> id = json_scalar_text(mod.find("id"));
    std::optional<std::string> folder = json_scalar_text(mod.find("folder"));
    if (!id || !folder)
      continue;
    if (!input.install) {
      out.push_back({std::move(*id), fs::path(*folder)});
      continue;
    }
    if (auto host = game_path::host_path_for_game_path(*folder, *input.install))
      out.push_back({std::move(*id), std::move(*host)});
  }
}

// The folders of the game's greeneye folder that hold a mod.json, in name order.
void game_folder_candidates(const SectionInput& input, std::vector<Candidate>& out) {
  const fs::path greeneye = input.root / "greeneye";
  auto entries = host::fs::list_dir(greeneye);
  if (!entries)
    return;
  std::vector<std::string> names;
  for (host::fs::DirEntry& entry : *entries) {
    auto manifest = host::fs::stat(greeneye / entry.name / "mod.json");
    if (manifest && manifest->type == host::fs::FileType::Regular)
      names.push_back(std::move(entry.name));
  }
  std::sort(names.begin(), names.end());
  for (std::string& name : names) {
    std::string id = host::unicode::is_valid_utf8(name) ? name : std::string();
    out.push_back({std::move(id), greeneye / name});
  }
}

bool is_link(const fs::path& path) {
  auto metadata = host::fs::lstat(path);
  return metadata && metadata->type == host::fs::FileType::Symlink;
}

// Whether `folder` lies below `root`, compared component by component, and is not `root` itself.
bool strictly_below(const fs::path& folder, const fs::path& root) {
  auto f = folder.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty())
      continue;  // a trailing separator of the root
    if (f == folder.end() || *f != *r)
      return false;
  }
  for (; f != folder.end(); ++f) {
    if (!f->empty())
      return true;
  }
  return false;
}

bool has_parent_component(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// The label of the first root that holds the canonical folder; none when it lies in neither.
std::optional<std::string_view> root_of(const fs::path& resolved, const std::vector<Root>& roots) {
  for (const Root& root : roots) {
    if (is_link(root.path))
      continue;
    auto canonical = host::fs::canonical(root.path);
    if (canonical && strictly_below(resolved, *canonical))
      return root.label;
  }
  return std::nullopt;
}

// The log and status files of a folder (no links, no sub-folders), by name, the first four.
std::vector<std::string> log_files(const fs::path& folder) {
  std::vector<std::string> names;
  auto entries = host::fs::list_dir(folder);
  if (!entries)
    return names;
  for (host::fs::DirEntry& entry : *entries) {
    if (entry.type == host::fs::FileType::Regular && is_log_or_status_file(entry.name))
      names.push_back(std::move(entry.name));
  }
  std::sort(names.begin(), names.end());
  if (names.size() > kGreeneyeFilesPerMod)
    names.resize(kGreeneyeFilesPerMod);
  return names;
}

void add_mod_logs(SupportReport& report, const fs::path& folder, std::string_view prefix) {
  for (const std::string& file : log_files(folder)) {
    const std::string name =
        fmt::format("{}/{}", prefix, clean_entry_component(anonymised_name(file, report.redactor)));
    auto tail = read_tail(folder / file, kGreeneyeLogLimit);
    if (!tail) {
      add_not_readable(report, name, fmt::format("could not read: {}", tail.error().message));
      continue;
    }
    if (!*tail)
      continue;
    add_tail_entry(report, name, **tail, kGreeneyeLogLimit);
  }
}

}  // namespace

std::string clean_entry_component(std::string_view text) {
  std::string out;
  // Decoded first, so that every character is one valid sequence (U+FFFD for invalid bytes).
  for (unsigned char c : host::unicode::lossy_utf8(text)) {
    if (c >= 0x80) {
      if ((c & 0xC0) != 0x80)  // a lead byte: one "_" for the whole character
        out += '_';
      continue;
    }
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '+' || c == '-';
    out += kept ? static_cast<char>(c) : '_';
  }
  // An id ".." (Greeneye's state file may say anything) or an empty one (a folder name that is
  // not UTF-8) must still name one folder of its own below "greeneye-mods".
  return plain_component(out);
}

void add_greeneye_mod_logs(SupportReport& report, const SectionInput& input) {
  std::vector<Root> roots = {{"game", input.root / "greeneye"}};
  if (input.data_folder)
    roots.push_back({"library", *input.data_folder / "library" / "greeneye"});
  std::vector<Candidate> candidates;
  state_file_candidates(input, candidates);
  game_folder_candidates(input, candidates);

  std::vector<std::string> skipped;
  std::vector<fs::path> read;
  std::set<std::string> prefixes;
  for (const Candidate& candidate : candidates) {
    if (!util::is_folder(candidate.folder))
      continue;
    std::optional<fs::path> resolved;
    std::optional<std::string_view> label;
    if (!has_parent_component(candidate.folder) && !is_link(candidate.folder)) {
      if (auto canonical = host::fs::canonical(candidate.folder)) {
        resolved = std::move(*canonical);
        label = root_of(*resolved, roots);
      }
    }
    if (!label) {
      if (std::find(skipped.begin(), skipped.end(), candidate.id) == skipped.end())
        skipped.push_back(candidate.id);
      continue;
    }
    if (std::any_of(read.begin(), read.end(),
                    [&](const fs::path& done) { return util::same_components(done, *resolved); }))
      continue;
    if (read.size() == kGreeneyeModFolders) {
      add_not_readable(report, "greeneye mod logs",
                       fmt::format("more than {} Greeneye mod folders: the others are left out",
                                   kGreeneyeModFolders));
      break;
    }
    read.push_back(*resolved);
    const std::string base =
        fmt::format("greeneye-mods/{}/{}",
                    clean_entry_component(anonymised_name(candidate.id, report.redactor)), *label);
    std::string prefix = base;
    for (int counter = 2; prefixes.contains(prefix); ++counter)
      prefix = fmt::format("{}-{}", base, counter);
    prefixes.insert(prefix);
    // The folder is read at its resolved path, so no link can come between.
    add_mod_logs(report, *resolved, prefix);
  }
  if (!skipped.empty()) {
    // Each id is blanked on its own before the finding joins them.
    for (std::string& id : skipped)
      id = finding_value(id);
    add_finding(report, "greeneye-log-skipped", FindingLevel::Info,
                fmt::format("The logs of {} were left out: {} folder is not inside the game's "
                            "greeneye folder or the launcher's Library (or is reached through a "
                            "link), and the report reads no other folder.",
                            fmt::join(skipped, ", "), skipped.size() == 1 ? "its" : "their"));
  }
}

}  // namespace quol::report
