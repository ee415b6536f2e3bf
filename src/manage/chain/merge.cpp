/*
 * Rebuilds a chain-load list in memory from its old text. `merge_with_step` splits the text into
 * blocks, gathers the lines of the three known sections and passes them to a step in the fixed
 * order chain, profile, late, then writes everything out under a fresh header.
 * `apply_plan_to_section` is the step that carries a plan; it relies on that order, because its
 * profile call records the old values that its late call compares against. `merge_sections` checks
 * the plan's paths before any of this runs, so a bad path yields an error and no text.
 */
#include "manage/chain/merge.hpp"

#include <algorithm>
#include <variant>

#include "host/unicode.hpp"

namespace quol::chain {
namespace {

// A block kept whole, or the place of `[profile]` or `[late]`.
struct OtherBlock {
  enum class Kind { Kept, Profile, Late };
  Kind kind = Kind::Kept;
  std::vector<std::string> lines;  // Kept: the raw lines, header included
};

bool is_white_space_only(std::string_view line) {
  const std::string text = host::unicode::lossy_utf8(line);
  return host::unicode::trim(text).empty();
}

// The line end counts as white space here, so a raw line can be compared with a header constant
// that has none. The fallback for text that is not UTF-8 strips only the space and the ASCII range
// from tab to CR.
std::string_view trim_trailing_white(std::string_view line) {
  // White space in the Unicode sense; the lines given are decoded list text.
  if (!host::unicode::is_valid_utf8(line)) {
    while (!line.empty() && (line.back() == ' ' || (line.back() >= '\t' && line.back() <= '\r')))
      line.remove_suffix(1);
    return line;
  }
  return host::unicode::trim_end(line);
}

bool has_entry_line(const std::vector<std::string>& lines, std::string_view path) {
  return std::ranges::any_of(lines, [&](const std::string& line) {
    return is_entry_line(line) && entries_equal(line, path);
  });
}

}  // namespace

void end_cr_lines(std::vector<std::string>& lines, std::string_view line_end) {
  for (std::string& line : lines) {
    // A line that ends in CR LF has '\n' as its last byte, so this test finds only lines that a
    // lone CR ends.
    if (line.ends_with('\r')) {
      line.pop_back();
      line += line_end;
    }
  }
}

void end_last_line(std::vector<std::string>& lines, std::string_view line_end) {
  if (lines.empty() || lines.back().ends_with('\n'))
    return;
  std::string& last = lines.back();
  while (last.ends_with('\r'))
    last.pop_back();
  last += line_end;
}

std::vector<std::string> drop_known_headers(std::vector<std::string> lines) {
  // A known header goes wherever it stands in the lines, repeats included. The merge writes a new
  // one each time, so a header left in would pile up with every rewrite.
  std::erase_if(lines, [](const std::string& line) {
    const std::string_view bare = trim_trailing_white(line);
    return bare == kListHeader || bare == kOldListHeader;
  });
  return lines;
}

std::vector<std::string> trim_blank_lines(std::vector<std::string> lines) {
  // When every line is blank this erases the whole vector, and the loop below then has nothing to
  // do.
  auto first = std::ranges::find_if_not(lines, is_white_space_only);
  lines.erase(lines.begin(), first);
  while (!lines.empty() && is_white_space_only(lines.back()))
    lines.pop_back();
  return lines;
}

std::vector<std::string> unswitch_lines(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    // The parts are views into `line`, so the entry is copied into a string of its own before it
    // replaces the line. "; quol rule r1 off: a.dll" becomes "a.dll".
    const auto parts = switched_off_parts(line);
    // Only an entry line is switched off, so only an entry line is switched on again: a comment
    // or a section header written after " off: " by hand stays a comment.
    if (parts && is_entry_line(parts->second) && !is_section_header(parts->second))
      line = std::string(parts->second);
  }
  return lines;
}

std::vector<std::string> switch_off_lines(std::vector<std::string> lines,
                                          const std::vector<RuleEntry>& switched_off) {
  for (std::string& line : lines) {
    // A line that is already switched off is a comment, so it is never wrapped a second time. To
    // give it a new rule id, callers run `unswitch_lines` first.
    if (is_blank_or_comment(line))
      continue;
    const std::string_view trimmed = trim_line(line);
    const auto pair = std::ranges::find_if(
        switched_off, [&](const RuleEntry& rule) { return entries_equal(trimmed, rule.entry); });
    if (pair != switched_off.end())
      line = switched_off_line(pair->rule_id, trimmed);
  }
  return lines;
}

std::string merge_with_step(std::string_view old_text, const SectionStep& step) {
  // One CR LF anywhere decides for CR LF, even among many plain LF lines. Plain LF is taken only
  // when the text has LFs and no CR LF.
  const std::string_view line_end = old_text.find("\r\n") != std::string_view::npos ? "\r\n"
                                    : old_text.find('\n') != std::string_view::npos ? "\n"
                                                                                    : "\r\n";
  std::vector<ListBlock> blocks = split_blocks(old_text);
  for (ListBlock& block : blocks) {
    end_cr_lines(block.lines, line_end);
    end_last_line(block.lines, line_end);
  }

  std::vector<std::string> chain_lines;
  std::optional<std::vector<std::string>> profile_lines;
  std::optional<std::vector<std::string>> late_lines;
  std::vector<OtherBlock> others;
  for (ListBlock& block : blocks) {
    if (!block.name) {
      // Plain assignment loses nothing, because the head block comes first and `chain_lines` is
      // still empty. The lines of each `[chain]` block are appended after it.
      chain_lines = drop_known_headers(std::move(block.lines));
      continue;
    }
    auto rest = [&] {
      return std::vector<std::string>(block.lines.begin() + 1, block.lines.end());
    };
    if (*block.name == "chain") {
      std::ranges::move(rest(), std::back_inserter(chain_lines));
    } else if (*block.name == "profile" || *block.name == "late") {
      const bool profile = *block.name == "profile";
      auto& stored = profile ? profile_lines : late_lines;
      // Only the first block of the name leaves a place marker. Later blocks of the same name add
      // their lines to the same store and lose their headers, so the output holds one section of
      // each name.
      if (!stored) {
        stored.emplace();
        others.push_back({profile ? OtherBlock::Kind::Profile : OtherBlock::Kind::Late, {}});
      }
      std::ranges::move(rest(), std::back_inserter(*stored));
    } else {
      others.push_back({OtherBlock::Kind::Kept, std::move(block.lines)});
    }
  }

  chain_lines = trim_blank_lines(std::move(chain_lines));
  if (auto replaced = step("chain", chain_lines))
    chain_lines = std::move(*replaced);
  auto run_section = [&](std::string_view name, std::optional<std::vector<std::string>>& stored,
                         OtherBlock::Kind kind, bool always_placed) {
    // Must be read before `stored` is filled below, since afterwards a missing section could not
    // be told from one that was there.
    const bool present = stored.has_value();
    std::vector<std::string> lines = stored ? *stored : std::vector<std::string>{};
    // The step sees a trimmed copy. If it declines, the untrimmed lines stay, unlike `chain`,
    // whose lines are trimmed in either case.
    if (auto replaced = step(name, trim_blank_lines(lines)))
      lines = std::move(*replaced);
    stored = std::move(lines);
    if (!present && (always_placed || !stored->empty()))
      others.push_back({kind, {}});
  };
  // Profile has to run before late, because the plan's step collects the old profile values here.
  // `[profile]` is always written, even when empty, while a missing `[late]` appears only once it
  // has lines.
  run_section("profile", profile_lines, OtherBlock::Kind::Profile, true);
  run_section("late", late_lines, OtherBlock::Kind::Late, false);

  std::string out;
  auto put = [&](std::string_view line) {
    out += line;
    if (!line.ends_with('\n'))
      out += line_end;
  };
  put(kListHeader);
  put("[chain]");
  for (const std::string& line : chain_lines)
    put(line);
  for (const OtherBlock& block : others) {
    switch (block.kind) {
      case OtherBlock::Kind::Kept:
        for (const std::string& line : block.lines)
          put(line);
        break;
      case OtherBlock::Kind::Profile:
        put("[profile]");
        for (const std::string& line : *profile_lines)
          put(line);
        break;
      case OtherBlock::Kind::Late:
        put("[late]");
        for (const std::string& line : *late_lines)
          put(line);
        break;
    }
  }
  return out;
}

std::optional<std::vector<std::string>> apply_plan_to_section(
    std::string_view name, std::vector<std::string> lines, const PlannedSections& plan,
    std::vector<std::string>& old_profile_values) {
  // Switching everything on first lets a line come back when its rule is no longer in the plan. A
  // line whose rule remains is switched off again in the same place.
  if (name == "chain")
    return switch_off_lines(unswitch_lines(std::move(lines)), plan.switched_off);
  if (name == "profile") {
    // The old values are saved before the section is replaced. Only the plan's paths are returned,
    // so comments and blank lines in `[profile]` do not survive.
    old_profile_values.clear();
    for (const std::string& line : lines)
      if (is_entry_line(line))
        old_profile_values.push_back(entry_value(line));
    std::vector<std::string> out;
    for (const std::string& path : plan.profile)
      out.push_back(entry_line(path));
    return out;
  }
  if (name != "late")
    return std::nullopt;

  auto listed_in_profile = [&](const std::string& line) {
    return std::ranges::any_of(old_profile_values,
                               [&](const std::string& v) { return entries_equal(line, v); }) ||
           std::ranges::any_of(plan.profile,
                               [&](const std::string& p) { return entries_equal(line, p); });
  };
  std::vector<std::string> out;
  bool annotation_pending = false;
  // Lines are switched on before annotations are looked at. Otherwise a moved entry that a rule
  // had also switched off would look like a comment, and would stay behind without its annotation.
  for (std::string& line : unswitch_lines(std::move(lines))) {
    if (is_rule_annotation(line)) {
      annotation_pending = true;
      continue;
    }
    const bool entry = is_entry_line(line);
    // An annotation claims only the line right below it. If that is an entry, both go, and the
    // plan adds the pair again at the end if it still wants it; if it is a comment or blank line,
    // that line is kept and goes through the checks below.
    if (annotation_pending) {
      annotation_pending = false;
      if (entry)
        continue;
    }
    // An entry the plan lists for [late] as well keeps its place: dropped, it would come back at
    // the end, and every merge would move it again.
    if (entry && listed_in_profile(line) &&
        std::ranges::none_of(plan.late,
                             [&](const std::string& p) { return entries_equal(line, p); }))
      continue;
    out.push_back(std::move(line));
  }
  // Dropping lines can leave a blank line at either end, which the next merge would trim: trim it
  // now, so that merging the result again with the same plan changes nothing.
  out = trim_blank_lines(std::move(out));
  for (const std::string& path : plan.late)
    if (!has_entry_line(out, path))
      out.push_back(entry_line(path));
  // Annotation and entry are added together or not at all. An entry already listed, by hand or by
  // an earlier rule in the plan, is skipped, so the first rule's id stands above it.
  for (const RuleEntry& moved : plan.late_by_rule) {
    if (has_entry_line(out, moved.entry))
      continue;
    out.push_back(rule_annotation(moved.rule_id));
    out.push_back(entry_line(moved.entry));
  }
  // Comes last so that it also covers the entries just added, which a rule in the same plan may
  // switch off.
  return switch_off_lines(std::move(out), plan.switched_off);
}

// The paths in `switched_off` are not checked, because they are only compared with existing lines
// and never written.
Result<void> check_planned_sections(const PlannedSections& plan) {
  for (const std::string& path : plan.profile)
    QUOL_TRY(check_entry_text(path));
  for (const std::string& path : plan.late)
    QUOL_TRY(check_entry_text(path));
  for (const RuleEntry& moved : plan.late_by_rule)
    QUOL_TRY(check_entry_text(moved.entry));
  return {};
}

Result<std::string> merge_sections(std::string_view old_text, const PlannedSections& plan) {
  QUOL_TRY(check_planned_sections(plan));
  // Lives outside the step because the step is called once per section and must carry the values
  // from the profile call to the late call.
  std::vector<std::string> old_profile_values;
  return merge_with_step(old_text, [&](std::string_view name, std::vector<std::string> lines) {
    return apply_plan_to_section(name, std::move(lines), plan, old_profile_values);
  });
}

}  // namespace quol::chain
