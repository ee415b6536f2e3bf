// The merge of a chain-load list: every change to `quol/chain.ini` rewrites the whole text, keeping
// what users and other tools put into it. Pure text functions: the old text goes in, the new text
// comes out, nothing touches the disk.
//
// The skeleton splits the old text into blocks, gathers the lines of `[chain]` (with the lines
// before the first header), `[profile]` and `[late]`, hands each to a section step and writes the
// result with a fresh header: `[chain]` first, then every other block in its place, `[profile]`
// and `[late]` where their first block stood (at the end when they were missing). New lines take
// the old text's line end ("\r\n" when it has one or has no LF at all); kept lines keep theirs,
// except that a line a lone CR ends (a line end of its own, as for the reader) gets the text's.
// The plan's step writes a profile's `[profile]` and `[late]` entries and the compatibility
// rules' switch-offs and moves; merging its result again with the same plan gives the same text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/chain/list.hpp"
#include "manage/foundation/error.hpp"

namespace quol::chain {

// What a profile's activation wants the list to say.
struct PlannedSections {
  std::vector<std::string> profile;     // the entries of `[profile]`, in order
  std::vector<std::string> late;        // plain entries of `[late]`
  std::vector<RuleEntry> late_by_rule;  // entries rules move into `[late]`, each annotated
  std::vector<RuleEntry> switched_off;  // entry lines rules switch off; the first match decides
  bool operator==(const PlannedSections&) const = default;
};

// A section step: called with a section name (`chain`, `profile`, `late`) and a copy of its lines
// trimmed of blank lines at both ends; returns the replacement lines, or nothing to keep the
// section as it was. Lines it returns without a line end get the text's line end.
using SectionStep = std::function<std::optional<std::vector<std::string>>(
    std::string_view, std::vector<std::string>)>;

// The text after the merge skeleton has run `step` over the old text's sections.
std::string merge_with_step(std::string_view old_text, const SectionStep& step);

// The old text with the planned sections applied. Fails (InvalidArgument) when a path the plan
// writes is not UTF-8 or holds a control character; a rule id is cleaned instead.
Result<std::string> merge_sections(std::string_view old_text, const PlannedSections& plan);
// Fails as `merge_sections` does for a plan whose written paths cannot stand on their own lines.
Result<void> check_planned_sections(const PlannedSections& plan);

// The plan's step: `chain` and `late` are un-switched and switched off again by the plan, `profile`
// becomes the plan's paths (the old values are remembered in `old_profile_values` for `late`),
// `late` loses the entries rules moved and those of the old and new `[profile]`, then gets the
// plan's entries. Other names decline.
std::optional<std::vector<std::string>> apply_plan_to_section(
    std::string_view name, std::vector<std::string> lines, const PlannedSections& plan,
    std::vector<std::string>& old_profile_values);

// Gives each line that a lone CR ends the line end instead, so that the merged text reads the
// same to a reader that ends lines at LF only.
void end_cr_lines(std::vector<std::string>& lines, std::string_view line_end);
// Gives the last line the line end when it has no LF (dropping the CRs at its end).
void end_last_line(std::vector<std::string>& lines, std::string_view line_end);
// The lines without those that, trailing white space removed, are one of the two list headers.
std::vector<std::string> drop_known_headers(std::vector<std::string> lines);
// The lines without the white-space-only lines at their start and end.
std::vector<std::string> trim_blank_lines(std::vector<std::string> lines);
// Each switched-off line becomes the entry line it switched off (without a line end).
std::vector<std::string> unswitch_lines(std::vector<std::string> lines);
// Each entry line named by a pair becomes the switched-off line of the first such pair's rule.
std::vector<std::string> switch_off_lines(std::vector<std::string> lines,
                                          const std::vector<RuleEntry>& switched_off);

}  // namespace quol::chain
