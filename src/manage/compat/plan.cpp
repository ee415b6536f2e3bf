/*
 * Works out which lines go into the sections of the chain-load list for one profile. The profile's
 * DLL lines are collected first, then joined with the lines of the existing list into one set of
 * entries, from which the facts are gathered. The rules are evaluated against those facts and
 * entries into outcomes, and the outcomes alone decide which lines are moved, dropped or switched
 * off. Lines are compared in ASCII lower case when outcomes are looked up, while the sections keep
 * the original spelling.
 */
#include "manage/compat/plan.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "manage/chain/update.hpp"
#include "manage/compat/hooks.hpp"
#include "manage/engines/detect.hpp"
#include "manage/foundation/safe_component.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/items.hpp"
#include "manage/mods/native_manifest.hpp"
#include "manage/placement/xhl_core.hpp"

namespace quol::compat {

namespace {

// An entry that comes from the profile does not count, even when its engine is "emf", and neither
// does one without a known engine.
bool is_emf_chain_entry(const PlannedEntry& entry) {
  return !entry.from_profile && entry.engine && *entry.engine == "emf";
}

// Expects a rule whose targets came out empty, and the order of the tests gives the reason. Once
// the EMF case is ruled out, any match left must have been dropped as exempt; only with no match
// at all does the kind of subject matter. The subject is dereferenced unchecked, so the caller
// must have made sure it is set.
std::string note_without_targets(const Rule& rule, const std::vector<PlannedEntry>& matched) {
  if (rule.action == RuleAction::Late && std::ranges::any_of(matched, is_emf_chain_entry))
    return std::string(kNoteEmfFirst);
  if (!matched.empty())
    return std::string(kNoteExempt);
  const Matcher& subject = *rule.subject;
  if (subject.kind == MatcherKind::Mod && rule.action == RuleAction::Disable) {
    const std::string key = canonical_mod_key(subject.text);
    // Compares the part before the first colon: a key "emf:abc" gives "emf" and so the
    // skipped-at-start note, while "quol:abc" falls through to the no-match note. A key without a
    // colon is compared whole.
    if (key.substr(0, key.find(':')) != "quol")
      return std::string(kNoteSkippedAtStart);
  }
  if (subject.kind == MatcherKind::Symbol)
    return std::string(kNoteSymbol);
  return std::string(kNoteNoMatch);
}

// The first applied outcome of `action` targeting each line, keyed by the ASCII-lowered line and
// built once per plan so every entry looks its outcome up in one step.
std::unordered_map<std::string, const RuleOutcome*> first_targeting(
    const std::vector<RuleOutcome>& outcomes, RuleAction action) {
  // The values point into `outcomes`, so the map is valid only while that vector lives and is not
  // changed. try_emplace leaves an existing key alone, which is what makes the first rule win: if
  // rules A and B both target "x.dll", the line stays with A.
  std::unordered_map<std::string, const RuleOutcome*> out;
  for (const RuleOutcome& outcome : outcomes) {
    if (!outcome.applied || outcome.action != action)
      continue;
    for (const std::string& target : outcome.targets)
      out.try_emplace(util::ascii_lower(target), &outcome);
  }
  return out;
}

// The caller must pass the line already lowered, since the keys are; a line in mixed case would
// not be found. Null means that no applied rule of that action targets it.
const RuleOutcome* lookup(const std::unordered_map<std::string, const RuleOutcome*>& by_line,
                          const std::string& lowered) {
  const auto found = by_line.find(lowered);
  return found == by_line.end() ? nullptr : found->second;
}

}  // namespace

RuleFiles rule_files(const std::filesystem::path& data_folder,
                     const std::filesystem::path& game_folder, std::string_view profile_id) {
  RuleFiles out;
  // The order matters to load_rules, where a later file replaces rules of the same id: the
  // profile's rule overrides the game folder's.
  out.files.emplace_back(game_folder / "quol" / "compat-rules.json", RuleSource::Game);
  if (auto safe = util::check_safe_component(profile_id, "profile id"); !safe) {
    // The refused id is shown where it would have stood, joined as text: a path join would let
    // an absolute id replace the data folder.
    const std::string shown = fmt::format("{}/profiles/{}/config/compat-rules.json",
                                          util::path_display(data_folder), profile_id);
    out.problem = fmt::format("{}: {}", shown, safe.error().message);
  } else {
    out.files.emplace_back(
        data_folder / "profiles" / std::string(profile_id) / "config" / "compat-rules.json",
        RuleSource::Profile);
  }
  return out;
}

std::vector<std::string> applicable_targets(const std::vector<PlannedEntry>& matched,
                                            RuleAction action) {
  std::vector<std::string> out;
  for (const PlannedEntry& entry : matched) {
    if (engines::is_exempt_chain_entry(entry.module, entry.engine))
      continue;
    // Only moving is refused for this loader; a disable rule can still target its line.
    if (action == RuleAction::Late && is_emf_chain_entry(entry))
      continue;
    out.push_back(entry.line);
  }
  return out;
}

std::vector<RuleOutcome> apply_rules(const std::vector<Rule>& rules, const ChainFacts& facts,
                                     const std::vector<PlannedEntry>& entries) {
  // Prepared once and shared by the conditions of all rules, instead of once per matcher.
  const std::vector<GlobPattern> modules = prepare_module_facts(facts);
  std::vector<RuleOutcome> out;
  out.reserve(rules.size());
  for (const Rule& rule : rules) {
    RuleOutcome outcome{
        .rule_id = rule.id,
        .message = rule.message,
        .source = rule.source,
        .holds = std::ranges::all_of(
            rule.when, [&](const Matcher& m) { return matcher_matches(facts, modules, m); }),
        .applied = false,
        .action = rule.action,
        .targets = {},
        .note = std::nullopt};
    if (outcome.holds) {
      // A warning needs no lines to take effect; its targets stay empty, even when it has a
      // subject.
      if (rule.action == RuleAction::Warn) {
        outcome.applied = true;
      } else if (rule.subject) {
        const std::vector<PlannedEntry> matched = entries_matching_subject(entries, *rule.subject);
        outcome.targets = applicable_targets(matched, rule.action);
        outcome.applied = !outcome.targets.empty();
        if (!outcome.applied)
          outcome.note = note_without_targets(rule, matched);
      }
    }
    out.push_back(std::move(outcome));
  }
  return out;
}

std::vector<std::string> profile_late_entries(const std::vector<ProfileDllEntry>& dllmain,
                                              const Profile& profile) {
  std::vector<std::string> out;
  for (const ProfileDllEntry& entry : dllmain) {
    // The id must match exactly, including case, unlike the line comparisons in build_chain_plan.
    if (std::ranges::find(profile.late, entry.mod_id) != profile.late.end())
      out.push_back(entry.line);
  }
  return out;
}

// Takes the entries in order, so each section keeps their order. A disable rule is looked at
// before a late rule and wins over it. For example, a chain line targeted by both ends up in
// `switched_off` and not in `late_by_rule`.
chain::PlannedSections build_chain_plan(const std::vector<PlannedEntry>& entries,
                                        const std::vector<std::string>& profile_late,
                                        const std::vector<RuleOutcome>& outcomes) {
  chain::PlannedSections out;
  const auto disabled_by = first_targeting(outcomes, RuleAction::Disable);
  const auto moved_by = first_targeting(outcomes, RuleAction::Late);
  std::unordered_set<std::string> profile_late_lines;
  for (const std::string& line : profile_late)
    profile_late_lines.insert(util::ascii_lower(line));
  std::unordered_set<std::string> late_lines;  // the lines already in out.late
  for (const PlannedEntry& entry : entries) {
    const std::string lowered = util::ascii_lower(entry.line);
    const RuleOutcome* disabling = lookup(disabled_by, lowered);
    if (entry.from_profile) {
      // A disabled profile line is simply left out, with no `switched_off` record; that list takes
      // lines of the existing chain list only.
      if (disabling != nullptr)
        continue;
      out.profile.push_back(entry.line);
      if (profile_late_lines.contains(lowered)) {
        out.late.push_back(entry.line);
        late_lines.insert(lowered);
      }
    } else if (disabling != nullptr) {
      out.switched_off.push_back({disabling->rule_id, entry.line});
      continue;
    }
    const RuleOutcome* moving = lookup(moved_by, lowered);
    // A profile line that a late rule moves stays in `profile` as well. The test keeps a line the
    // profile itself already made late from being listed a second time under the rule.
    if (moving != nullptr && !late_lines.contains(lowered))
      out.late_by_rule.push_back({moving->rule_id, entry.line});
  }
  return out;
}

ChainPlan plan_chain_list(const std::filesystem::path& data_folder, const Profile& profile,
                          const GameInstall& install, const std::vector<ProfileDllEntry>& dllmain) {
  ChainPlan plan;
  // A failed read leaves the text empty, so the steps below still run on an empty list and the
  // error is only carried along in the plan.
  if (auto text = chain::read_list_text(chain::chain_list_path(install.path))) {
    plan.chain_text = std::move(*text);
  } else {
    plan.chain_read_error = std::move(text.error());
  }
  plan.chain_list = chain::parse_chain_list(plan.chain_text);
  for (const std::string& line : chain_lines_with_switched_off(plan.chain_list, plan.chain_text))
    plan.entries.push_back(chain_entry_facts(install, line));
  for (const ProfileDllEntry& entry : dllmain)
    plan.entries.push_back(profile_entry_facts(entry.mod_id, entry.line));
  plan.hooks = load_hooks_state(install.path);
  // Needs the complete entries and the hook report, so both are filled in before this call; the
  // rules in turn need these facts.
  plan.facts = collect_chain_facts(install.path, plan.entries, profile, plan.hooks);
  RuleFiles files = rule_files(data_folder, install.path, profile.id);
  CompatRules rules = load_rules(files.files);
  plan.problems = std::move(rules.problems);
  // Added after the move above, which would otherwise overwrite it.
  if (files.problem)
    plan.problems.push_back(std::move(*files.problem));
  plan.outcomes = apply_rules(rules.rules, plan.facts, plan.entries);
  plan.sections =
      build_chain_plan(plan.entries, profile_late_entries(dllmain, profile), plan.outcomes);
  return plan;
}

}  // namespace quol::compat

namespace quol::chain {

// The two lists are matched by position, so they must hold the mods in the same order. Identity
// comes from the stored profile and the path from the profile file. Only a failing library lookup
// ends the call; a mod with an unreadable manifest or another phase is passed over.
Result<std::vector<compat::ProfileDllEntry>> collect_profile_dllmain_mods(
    const std::filesystem::path& data_folder, const Profile& profile, const ProfileFile& file) {
  std::vector<compat::ProfileDllEntry> out;
  const std::vector<ProfileMod>& stored = profile.mods.native;
  const std::vector<FolderMod>& written = file.mods.native;
  for (std::size_t i = 0; i < stored.size() && i < written.size(); ++i) {
    if (!stored[i].enabled || !written[i].enabled)
      continue;
    const std::filesystem::path folder = QUOL_TRY(library::find_library_item(
        data_folder, {stored[i].id, stored[i].version, stored[i].hash, ModKind::Native}));
    auto native = manifest::read_native_manifest(folder);
    if (!native || native->phase != NativePhase::DllMain)
      continue;
    const auto targets = engine_mods::xhl_core_dll_of(folder);
    std::string_view path = written[i].path;
    // Trailing separators go first, because the line adds its own: "mods/foo/" with "a.dll"
    // becomes "mods\foo\a.dll" rather than getting a doubled backslash.
    while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
      path.remove_suffix(1);
    for (const std::string& dll : native->dlls) {
      std::string name = dll;
      if (targets) {
        // A DLL that has a pair is loaded under the pair's target name; one without keeps the name
        // from the manifest.
        auto pair = std::ranges::find(*targets, dll, &engine_mods::DllTarget::entry);
        if (pair != targets->end())
          name = pair->target;
      }
      std::string line = fmt::format("{}\\{}", path, name);
      std::ranges::replace(line, '/', '\\');
      // Each DLL gets its own entry with the same mod id, so listing that mod as late moves all
      // its DLLs.
      out.push_back({stored[i].id, std::move(line)});
    }
  }
  return out;
}

Result<compat::ChainPlan> plan_profile_chain_list(const std::filesystem::path& data_folder,
                                                  const Profile& profile,
                                                  const GameInstall& install,
                                                  const ProfileFile& file) {
  // The only step that can return an error; planning itself records its troubles in the plan.
  const auto dllmain = QUOL_TRY(collect_profile_dllmain_mods(data_folder, profile, file));
  return compat::plan_chain_list(data_folder, profile, install, dllmain);
}

}  // namespace quol::chain
