/*
 * Changes the chain list on disk and answers whether it holds an entry. Each change of `chain.ini`
 * goes through `rewrite_list`, which holds one lock while it reads the file, merges it with a
 * section step, checks the size and replaces the file. The public functions differ mainly in the
 * step they pass and in whether an unchanged text is still written. The list for a single play is
 * built from the current `chain.ini` and a plan, and goes to its own file, so `chain.ini` stays as
 * it was.
 */
#include "manage/chain/update.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/foundation/atomic_file.hpp"

namespace quol::chain {

// Held from the read to the write of a rewrite, so that two threads cannot both start from the
// same old text and lose one change. It is not recursive: a section step must not call a function
// that rewrites the list. It does not hold back other processes.
std::mutex LIST_LOCK;

namespace {

bool switches_off(std::string_view line, std::string_view entry) {
  const auto parts = switched_off_parts(line);
  return parts && entries_equal(parts->second, entry);
}

bool names_entry(std::string_view line, std::string_view entry) {
  return is_entry_line(line) && entries_equal(line, entry);
}

// Whether one of `[chain]`'s lines lists the entry so that it loads: a value ending in ".DLL"
// names the same file but is no entry of the list, so it would leave the loader unlisted.
bool lists_entry(const std::vector<std::string>& lines, std::string_view entry) {
  // For "a.dll", a line "A.DLL" is the same name but does not count, so adding the entry still
  // writes a line of its own. An entry that itself lacks the ".dll" ending is matched by name
  // alone.
  const bool loadable = entry.ends_with(".dll");
  return std::ranges::any_of(lines, [&](const std::string& line) {
    return names_entry(line, entry) && (!loadable || entry_value(line).ends_with(".dll"));
  });
}

// Whether a line is the entry's line switched off by a player: a leading ';' before it.
bool player_switches_off(std::string_view line, std::string_view entry) {
  const std::string_view trimmed = trim_line(line);
  if (!trimmed.starts_with(';'))
    return false;
  // Only one ';' is taken off. ";a.dll" gives "a.dll" and matches, while ";;a.dll" leaves
  // ";a.dll", which is still a comment and does not.
  const std::string_view rest = trim_line(trimmed.substr(1));
  return is_entry_line(rest) && entries_equal(rest, entry);
}

// The common frame: read, merge with the step, check the growth, write (unless `write_if` says
// not to). Returns whether the text was written.
Result<bool> rewrite_list(const std::filesystem::path& game_folder, const SectionStep& step,
                          bool write_when_unchanged) {
  const std::lock_guard guard(LIST_LOCK);
  const std::filesystem::path path = chain_list_path(game_folder);
  const std::string old_text = QUOL_TRY(read_list_text(path));
  const std::string new_text = merge_with_step(old_text, step);
  // The comparison is between decoded texts, so a UTF-16 file that already says the same is left
  // alone too. A missing file reads as empty, and the merge always writes the header and two
  // sections, so that case goes on to create the file.
  if (!write_when_unchanged && new_text == old_text)
    return false;
  // Checked before the write, so a refused change leaves the file on disk untouched.
  QUOL_TRY(check_list_growth(path, old_text, new_text));
  QUOL_TRY(util::write_file_atomic(path, new_text));
  return true;
}

}  // namespace

std::filesystem::path chain_list_path(const std::filesystem::path& game_folder) {
  return game_folder / "quol" / "chain.ini";
}

std::filesystem::path once_list_path(const std::filesystem::path& game_folder) {
  return game_folder / "quol" / "chain" / "once.ini";
}

// Uses the merge only to collect the lines of `chain`, with the head block and repeated `[chain]`
// blocks included. The step always declines and the merged text is thrown away. An entry that
// stands only in `[profile]` or `[late]` is reported as missing, and a line that loads wins over a
// switched-off one.
ChainEntryState chain_entry_state(std::string_view text, std::string_view entry) {
  std::string path(entry);
  std::ranges::replace(path, '/', '\\');
  ChainEntryState state = ChainEntryState::Missing;
  (void)merge_with_step(text, [&](std::string_view name, const std::vector<std::string>& lines)
                                  -> std::optional<std::vector<std::string>> {
    if (name != "chain")
      return std::nullopt;
    if (lists_entry(lines, path)) {
      state = ChainEntryState::Listed;
    } else if (std::ranges::any_of(lines, [&](const std::string& line) {
                 return switches_off(line, path) || player_switches_off(line, path);
               })) {
      state = ChainEntryState::SwitchedOff;
    }
    return std::nullopt;
  });
  return state;
}

std::optional<std::vector<std::string>> add_entry_to_section(std::string_view name,
                                                             std::vector<std::string> lines,
                                                             std::string_view entry) {
  if (name != "chain")
    return std::nullopt;
  // A switched-off line does not count as listed, so the entry gets a new line at the end and the
  // old comment stays.
  if (!lists_entry(lines, entry))
    lines.push_back(entry_line(entry));
  return lines;
}

std::vector<std::string> remove_entry_from_late(std::vector<std::string> lines,
                                                std::string_view entry) {
  std::vector<std::string> kept;
  for (std::string& line : lines) {
    if (names_entry(line, entry) || switches_off(line, entry)) {
      // The annotation is already in `kept` when its entry turns up, so it is taken back from
      // there. Left in place, it would claim the next entry, which the next plan merge would then
      // drop.
      if (!kept.empty() && is_rule_annotation(kept.back()))
        kept.pop_back();
      continue;
    }
    kept.push_back(std::move(line));
  }
  return kept;
}

std::optional<std::vector<std::string>> remove_entry_from_section(std::string_view name,
                                                                  std::vector<std::string> lines,
                                                                  std::string_view entry,
                                                                  std::size_t& removed) {
  if (name == "late")
    return remove_entry_from_late(std::move(lines), entry);
  if (name != "chain")
    return std::nullopt;
  std::vector<std::string> kept;
  for (std::string& line : lines) {
    if (names_entry(line, entry)) {
      // Counts only live lines of `chain`. Switched-off lines and the lines removed from `[late]`
      // go without being counted, so a count of zero does not prove that the text stayed the same.
      ++removed;
      continue;
    }
    if (switches_off(line, entry))
      continue;
    kept.push_back(std::move(line));
  }
  return kept;
}

Result<void> check_list_growth(const std::filesystem::path& list_path, std::string_view old_text,
                               std::string_view new_text) {
  // A list already over the limit may still be rewritten as long as it does not get longer, so
  // that entries can be removed from it step by step. A text of exactly the limit passes.
  if (new_text.size() > kListLimitBytes && new_text.size() > old_text.size())
    return std::unexpected(util::error_new(
        ErrorCode::Refused,
        fmt::format("{}: would grow past {} KiB, which the proxy refuses to read; remove old lines "
                    "or comments first",
                    util::path_display(list_path), LIST_LIMIT_KIB)));
  return {};
}

Result<std::string> play_once_text(std::string_view chain_text, const PlannedSections& plan) {
  // The plan is merged in first and the result parsed, so rule switch-offs and moves are already
  // applied, and comments and switched-off lines drop out.
  const std::string merged = QUOL_TRY(merge_sections(chain_text, plan));
  const ChainList list = parse_chain_list(merged);
  std::string out;
  auto put = [&](std::string_view line) {
    out += line;
    out += "\r\n";
  };
  put(kOnceHeader);
  put("[profile]");
  // The profile entries come straight from the plan, in its order, and their paths have been
  // checked by the merge above. Entries past the limit are left out without an error. `entry_line`
  // keeps odd names readable: "a=b.dll" is written as "= a=b.dll", so the text after the first '='
  // is the full name.
  for (std::size_t i = 0; i < plan.profile.size() && i < kOnceSectionLimit; ++i)
    put(entry_line(plan.profile[i]));
  auto put_entries = [&](std::string_view header, const std::vector<ChainEntry>& entries) {
    put(header);
    for (std::size_t i = 0; i < entries.size() && i < kOnceSectionLimit; ++i)
      put(entry_line(entries[i].path));
  };
  put_entries("[chain]", list.chain);
  put_entries("[late]", list.late);
  return out;
}

Result<void> add_chain_entry(const std::filesystem::path& game_folder, std::string_view entry) {
  // Checked before the lock is taken and the file read, because this text becomes a line of the
  // list.
  QUOL_TRY(check_entry_text(entry));
  std::string path(entry);
  std::ranges::replace(path, '/', '\\');
  QUOL_TRY(rewrite_list(
      game_folder,
      [&](std::string_view name, std::vector<std::string> lines) {
        return add_entry_to_section(name, std::move(lines), path);
      },
      true));
  return {};
}

Result<std::size_t> remove_chain_entries(const std::filesystem::path& game_folder,
                                         std::string_view entry) {
  // Without this, removing from a missing list would create one that holds only the header and
  // empty sections.
  if (!host::fs::stat(chain_list_path(game_folder)))
    return std::size_t{0};
  std::size_t removed = 0;
  QUOL_TRY(rewrite_list(
      game_folder,
      [&](std::string_view name, std::vector<std::string> lines) {
        // `entry` needs no conversion or check here: it is only compared, and `entries_equal`
        // treats '/' as a backslash itself.
        return remove_entry_from_section(name, std::move(lines), entry, removed);
      },
      true));
  return removed;
}

Result<bool> write_profile_sections(const std::filesystem::path& game_folder,
                                    const PlannedSections& plan) {
  QUOL_TRY(check_planned_sections(plan));
  std::vector<std::string> old_profile_values;
  // With `false`, activating the same plan again leaves the file alone and returns false; true
  // means that the file was written.
  return rewrite_list(
      game_folder,
      [&](std::string_view name, std::vector<std::string> lines) {
        return apply_plan_to_section(name, std::move(lines), plan, old_profile_values);
      },
      false);
}

Result<void> reset_profile_sections(const std::filesystem::path& game_folder,
                                    const std::vector<std::string>& profile) {
  // Only `profile` is filled in. The empty rule lists make the step switch on each entry line that
  // a rule had switched off, and drop annotated entries from `[late]` without adding them back.
  PlannedSections plan;
  for (std::string path : profile) {
    std::ranges::replace(path, '/', '\\');
    plan.profile.push_back(std::move(path));
  }
  QUOL_TRY(check_planned_sections(plan));
  std::vector<std::string> old_profile_values;
  QUOL_TRY(rewrite_list(
      game_folder,
      [&](std::string_view name, std::vector<std::string> lines) {
        return apply_plan_to_section(name, std::move(lines), plan, old_profile_values);
      },
      true));
  return {};
}

Result<void> write_play_once_list(const std::filesystem::path& game_folder,
                                  const PlannedSections& plan) {
  const std::string chain_text = QUOL_TRY(read_list_text(chain_list_path(game_folder)));
  const std::string text = QUOL_TRY(play_once_text(chain_text, plan));
  const std::filesystem::path path = once_list_path(game_folder);
  // No allowance for an older, larger file as in `check_list_growth`: this text is built anew each
  // time, so the limit holds outright.
  if (text.size() > kListLimitBytes)
    return std::unexpected(util::error_new(
        ErrorCode::Refused,
        fmt::format("{}: would be larger than {} KiB, which the proxy refuses to read; shorten "
                    "chain.ini first",
                    util::path_display(path), LIST_LIMIT_KIB)));
  return util::write_file_atomic(path, text);
}

}  // namespace quol::chain
