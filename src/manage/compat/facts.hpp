// What compatibility rules are matched against: the chain entries under planning (`PlannedEntry`:
// the `[chain]` lines of `quol/chain.ini`, switched-off ones included, and the profile's dllmain
// DLLs), the facts gathered about the game folder, the profile and the hook report
// (`ChainFacts`), and the matching of each matcher kind against facts (a rule's conditions) and
// against entries (its subject), with the module-name pattern and the canonical mod key.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/chain/list.hpp"
#include "manage/compat/rules.hpp"
#include "manage/records/hooks_state.hpp"
#include "manage/records/install_records.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::compat {

inline constexpr std::size_t kModuleFactsMax = 256;
inline constexpr std::size_t kFactTextMaxBytes = 260;
inline constexpr std::size_t kGlobTextMaxChars = 260;
// Lowered patterns up to this many characters match in one pass over the name.
inline constexpr std::size_t kGlobFastWalkMaxChars = 128;

// One chain entry under planning.
struct PlannedEntry {
  std::string line;    // as the list holds it ('\' separators); a profile entry's built line
  std::string module;  // the part after the last '/' or '\'
  std::optional<std::string> engine;  // the id of the loader the named DLL is ([chain] only)
  std::optional<std::string> mod_id;  // the native mod whose DLL this is (profile only)
  bool from_profile = false;
  bool operator==(const PlannedEntry&) const = default;
};

// The facts conditions are matched against; each list without repeats, in insertion order.
struct ChainFacts {
  std::vector<std::string> modules;  // DLL names, lower-cased, 1-260 bytes, at most 256
  std::vector<std::string> engines;  // engine ids, lower-cased; "quol" first
  std::vector<std::string> mods;     // "{kind key}:{id}" of the profile's enabled mods
  std::vector<std::string> symbols;  // hooked symbols another loader also hooks, 1-260 bytes
  bool operator==(const ChainFacts&) const = default;
};

// A module pattern or name lower-cased once, ready to be matched against many names.
struct GlobPattern {
  std::u32string lowered;   // full Unicode lower-casing, as scalar values
  bool over_limit = false;  // more than 260 characters before lower-casing: matches nothing
  bool wildcards = false;   // holds '*' or '?'
  // A pattern with wildcards, set once so each name it meets costs little: `walk` is `lowered`
  // with every run of '*' made one (the same matches), `head` and `tail` the characters before
  // its first '*' and after its last (all of them, and 0, without one). Empty and 0 for a name.
  std::u32string walk;
  std::size_t head = 0;
  std::size_t tail = 0;
};

// The part of a text after its last '/' or '\' (the whole text without either).
std::string_view last_path_piece(std::string_view text);

// The `[chain]` lines to plan: the `path` of each entry within the section's limit, then each
// line an earlier plan switched off (found in `text`), each once (ASCII case ignored).
std::vector<std::string> chain_lines_with_switched_off(const chain::ChainList& list,
                                                       std::string_view text);
// The file a `[chain]` line names: a relative line under `<game>/quol`, one piece per non-empty
// '\'-separated part; any other through the install's game-path mapping. Nothing when that
// mapping refuses the line.
std::optional<std::filesystem::path> resolve_chain_entry_path(const GameInstall& install,
                                                              std::string_view line);
// The entry of a `[chain]` line, with the engine its DLL is identified as (none when the file is
// missing, unreadable or no loader).
PlannedEntry chain_entry_facts(const GameInstall& install, std::string_view line);
// The entry of a profile line for the native mod `mod_id`.
PlannedEntry profile_entry_facts(std::string_view mod_id, std::string_view line);

// Adds the lower-cased last piece of `text` to `modules` when it is 1-260 bytes, new, and the
// list holds fewer than 256 names.
void add_module_fact(ChainFacts& facts, std::string_view text);
// Adds the lower-cased text to `engines` when it is new.
void add_engine_fact(ChainFacts& facts, std::string_view text);

// The facts of a plan, in order: "quol"; each entry's module and engine; the game folder's
// loader-slot DLLs; the profile's enabled mods by kind; the hook report's foreign modules and
// hooked symbols. `hooks` is the report (or nothing).
ChainFacts collect_chain_facts(const std::filesystem::path& game_folder,
                               const std::vector<PlannedEntry>& entries, const Profile& profile,
                               const std::shared_ptr<const HooksState>& hooks);

// Whether a rule condition holds for the facts.
bool matcher_matches(const ChainFacts& facts, const Matcher& matcher);
// The facts' module names prepared once, for many conditions.
std::vector<GlobPattern> prepare_module_facts(const ChainFacts& facts);
// The same test with the module names prepared by `prepare_module_facts`.
bool matcher_matches(const ChainFacts& facts, const std::vector<GlobPattern>& modules,
                     const Matcher& matcher);
// Whether a subject names an entry.
bool subject_matches_entry(const Matcher& subject, const PlannedEntry& entry);
// The entries a subject names, in entry order.
std::vector<PlannedEntry> entries_matching_subject(const std::vector<PlannedEntry>& entries,
                                                   const Matcher& subject);

// The pattern or name prepared for matching.
GlobPattern prepare_glob(std::string_view text);
// Whether a prepared pattern matches a prepared name: '?' is any one character, '*' any run,
// ignoring case (full lower-casing); a text over 260 characters matches nothing.
bool glob_matches(const GlobPattern& pattern, const GlobPattern& name);
// The same on plain texts.
bool glob_match(std::string_view pattern, std::string_view text);

// "{kind}:{id}" with the kind's ASCII letters made small and native and plugin read as quol;
// the id keeps its case. Without ':' the kind is empty.
std::string canonical_mod_key(std::string_view key);

}  // namespace quol::compat
