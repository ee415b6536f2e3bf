// The chain plan of a profile: what profile activation and play-once write into the chain-load
// list. The profile's native dllmain DLLs go to `[profile]` (and `[late]` for the mods the
// profile lists as late); the compatibility rules of the game folder and of the stored profile
// are matched against the facts of the game folder and may move other loaders' DLLs to `[late]`
// or switch their lines off. Planning writes nothing and never fails: unreadable files become a
// read error, problems or fewer facts, and each holding rule that changes nothing says why.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manage/chain/list.hpp"
#include "manage/chain/merge.hpp"
#include "manage/compat/facts.hpp"
#include "manage/compat/rules.hpp"
#include "manage/foundation/error.hpp"
#include "manage/records/hooks_state.hpp"
#include "manage/records/install_records.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::compat {

// A DLL of one of the profile's native dllmain mods and the line that loads it.
struct ProfileDllEntry {
  std::string mod_id;
  std::string line;
  bool operator==(const ProfileDllEntry&) const = default;
};

// What one rule did.
struct RuleOutcome {
  std::string rule_id;
  std::string message;
  RuleSource source = RuleSource::Game;
  bool holds = false;    // every condition matched
  bool applied = false;  // the rule took effect
  RuleAction action = RuleAction::Warn;
  std::vector<std::string> targets;  // entry lines a late or disable rule acts on
  std::optional<std::string> note;   // why a holding late or disable rule did nothing
  bool operator==(const RuleOutcome&) const = default;
};

struct ChainPlan {
  std::vector<PlannedEntry> entries;  // the [chain] lines, then the profile's entries
  ChainFacts facts;
  std::vector<RuleOutcome> outcomes;  // one per merged rule, in rule order
  std::vector<std::string> problems;  // of the rule files
  chain::PlannedSections sections;
  std::string chain_text;  // `quol/chain.ini` as read; empty when missing or unreadable
  chain::ChainList chain_list;
  std::optional<Error> chain_read_error;
  std::shared_ptr<const HooksState> hooks;
};

// The notes of holding late or disable rules that changed nothing.
inline constexpr std::string_view kNoteEmfFirst =
    "EMF's loader starts EMF itself, so it always loads first and cannot be moved late.";
inline constexpr std::string_view kNoteExempt =
    "Quol's own files and ShroudForge's proxy are never moved or switched off";
inline constexpr std::string_view kNoteSkippedAtStart = "Quol skips this mod when the game starts";
inline constexpr std::string_view kNoteSymbol = "a symbol names no DLL to move";
inline constexpr std::string_view kNoteNoMatch = "no chain entry matches the subject";

// The files of the rules: the game folder's, then the stored profile's. A profile id that is not
// one safe folder name gives no second file but the problem "{path}: {message}" (`problem`).
struct RuleFiles {
  std::vector<std::pair<std::filesystem::path, RuleSource>> files;
  std::optional<std::string> problem;
};
RuleFiles rule_files(const std::filesystem::path& data_folder,
                     const std::filesystem::path& game_folder, std::string_view profile_id);

// The plan for a profile in a game install. Never fails.
ChainPlan plan_chain_list(const std::filesystem::path& data_folder, const Profile& profile,
                          const GameInstall& install, const std::vector<ProfileDllEntry>& dllmain);

// One outcome per rule, in order: whether it holds, and for a holding late or disable rule the
// lines it acts on or the note why there are none.
std::vector<RuleOutcome> apply_rules(const std::vector<Rule>& rules, const ChainFacts& facts,
                                     const std::vector<PlannedEntry>& entries);
// The lines of the matched entries a rule may act on: exempt entries (the framework's own files,
// ShroudForge's proxy) left out, and for `late` every [chain] entry of EMF's loader.
std::vector<std::string> applicable_targets(const std::vector<PlannedEntry>& matched,
                                            RuleAction action);
// The profile lines whose mod the stored profile lists as late, in entry order.
std::vector<std::string> profile_late_entries(const std::vector<ProfileDllEntry>& dllmain,
                                              const Profile& profile);
// The sections: profile lines (left out when a rule disables them), late profile lines, lines
// late rules move and [chain] lines disable rules switch off; the first rule in order decides.
chain::PlannedSections build_chain_plan(const std::vector<PlannedEntry>& entries,
                                        const std::vector<std::string>& profile_late,
                                        const std::vector<RuleOutcome>& outcomes);

}  // namespace quol::compat

namespace quol::chain {

// The DLLs of the stored profile's enabled native mods whose phase is dllmain, paired by index
// with the profile file's native mods (up to the shorter list; a mod the profile file writes
// disabled is skipped too): each DLL of `native.json` as "{path}\\{dll}" with the profile
// file's path, or the XHL-Core copy's name in place of a host. A mod whose item folder or
// `native.json` cannot be read is skipped; an id, version or hash the library refuses fails the
// call with that error (InvalidArgument).
Result<std::vector<compat::ProfileDllEntry>> collect_profile_dllmain_mods(
    const std::filesystem::path& data_folder, const Profile& profile, const ProfileFile& file);

// The chain plan for the profile file about to be written (activation's or play-once's): the
// dllmain DLLs collected as above, then planned. Fails only as the collection does.
Result<compat::ChainPlan> plan_profile_chain_list(const std::filesystem::path& data_folder,
                                                  const Profile& profile,
                                                  const GameInstall& install,
                                                  const ProfileFile& file);

}  // namespace quol::chain
