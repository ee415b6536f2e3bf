#include "manage/compat/facts.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

#include <fmt/format.h>

#include "host/unicode.hpp"
#include "manage/compat/hooks.hpp"
#include "manage/engines/dll_identity.hpp"
#include "manage/engines/mod_dll.hpp"
#include "manage/engines/table.hpp"
#include "manage/foundation/file_stamp.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/game_path.hpp"

namespace quol::compat {

// A plan identifies every chain entry and every loader slot DLL of the game folder; all of them
// fit the identity cache at once.
static_assert(util::kDllIdentityCacheLimit >=
              chain::kSectionEntryLimit + engines::LOADER_SLOT_DLLS.size());

namespace {

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::ranges::find(list, text) != list.end();
}

std::u32string to_scalars(std::string_view text) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size())
    out.push_back(host::unicode::decode_next(text, pos));
  return out;
}

// The engine fact of an identification: "quol" for the framework's proxy, the table's id for
// another loader, nothing for none, unknown and notdll.
std::optional<std::string_view> engine_id_of(EngineKind kind) {
  if (kind == EngineKind::Quol)
    return engines::QUOL_ENGINE.id;
  if (auto engine = engines::engine_from_engine_kind(kind))
    return engines::engine_info(*engine).id;
  return std::nullopt;
}

// The reference walk: backtracking to the last '*' seen. Used for patterns too long for the
// bit-parallel walk.
bool backtracking_match(std::u32string_view p, std::u32string_view t) {
  std::size_t pi = 0;
  std::size_t ti = 0;
  std::optional<std::size_t> star;
  std::size_t mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == U'?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == U'*') {
      star = pi;
      mark = ti;
      ++pi;
    } else if (star) {
      pi = *star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*')
    ++pi;
  return pi == p.size();
}

// A set of pattern prefix lengths, one bit per length, over `W` 64-bit words.
template <std::size_t W>
using Bits = std::array<std::uint64_t, W>;

template <std::size_t W>
Bits<W> shifted_up(const Bits<W>& bits) {
  Bits<W> out{};
  for (std::size_t w = 0; w < W; ++w)
    out[w] = (bits[w] << 1) | (w > 0 ? bits[w - 1] >> 63 : 0);
  return out;
}

template <std::size_t W>
void set_bit(Bits<W>& bits, std::size_t i) {
  bits[i / 64] |= std::uint64_t{1} << (i % 64);
}

// The set of pattern prefixes that have matched, with every '*' that is reached also passed
// over empty. One step is enough: the walk's patterns hold no two '*' in a row, so the prefix
// after a passed '*' never ends before another.
template <std::size_t W>
void pass_stars(Bits<W>& states, const Bits<W>& stars) {
  Bits<W> reached{};
  for (std::size_t w = 0; w < W; ++w)
    reached[w] = states[w] & stars[w];
  const Bits<W> over = shifted_up(reached);
  for (std::size_t w = 0; w < W; ++w)
    states[w] |= over[w];
}

// A walk over the text once, all pattern positions at a time (patterns of fewer than 64 * W
// characters, without two '*' in a row): bit i set means the first i pattern characters can
// match the text read so far.
template <std::size_t W>
bool bit_parallel_match(std::u32string_view p, std::u32string_view t) {
  Bits<W> stars{};
  Bits<W> any{};
  std::array<Bits<W>, 128> ascii{};
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == U'*') {
      set_bit(stars, i);
    } else if (p[i] == U'?') {
      set_bit(any, i);
    } else if (p[i] < 128) {
      set_bit(ascii[p[i]], i);
    }
  }
  Bits<W> states{};
  states[0] = 1;
  pass_stars(states, stars);
  for (const char32_t c : t) {
    Bits<W> step = any;
    if (c < 128) {
      for (std::size_t w = 0; w < W; ++w)
        step[w] |= ascii[c][w];
    } else {
      for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] == c)
          set_bit(step, i);
      }
    }
    Bits<W> advanced{};
    for (std::size_t w = 0; w < W; ++w)
      advanced[w] = states[w] & step[w];
    advanced = shifted_up(advanced);
    bool alive = false;
    for (std::size_t w = 0; w < W; ++w) {
      states[w] = advanced[w] | (states[w] & stars[w]);
      alive = alive || states[w] != 0;
    }
    if (!alive)
      return false;
    pass_stars(states, stars);
  }
  return (states[p.size() / 64] >> (p.size() % 64)) & 1;
}

// Whether pattern characters without '*' match the text's first as many characters.
bool fixed_piece_matches(std::u32string_view p, std::u32string_view t) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != U'?' && p[i] != t[i])
      return false;
  }
  return true;
}

}  // namespace

std::string_view last_path_piece(std::string_view text) {
  const std::size_t cut = text.find_last_of("/\\");
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

std::vector<std::string> chain_lines_with_switched_off(const chain::ChainList& list,
                                                       std::string_view text) {
  // Repeats are found through a set of the ASCII-lowered lines, so a long list costs one pass.
  std::vector<std::string> lines;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string_view line) {
    if (seen.insert(util::ascii_lower(line)).second)
      lines.emplace_back(line);
  };
  for (const chain::ChainEntry& entry : list.chain) {
    if (!entry.over_limit)
      add(entry.path);
  }
  for (const chain::RuleEntry& off : chain::read_switched_off_entries(text))
    add(off.entry);
  return lines;
}

std::optional<std::filesystem::path> resolve_chain_entry_path(const GameInstall& install,
                                                              std::string_view line) {
  auto [path, relative] = chain::to_backslash_path(line);
  if (relative) {
    std::filesystem::path out = install.path / "quol";
    std::string_view rest = path;
    while (!rest.empty()) {
      const std::size_t cut = rest.find('\\');
      const std::string_view piece = rest.substr(0, cut);
      if (!piece.empty())
        out /= std::string(piece);
      if (cut == std::string_view::npos)
        break;
      rest.remove_prefix(cut + 1);
    }
    return out;
  }
  auto host = game_path::host_path_for_game_path(path, install);
  if (!host)
    return std::nullopt;
  return std::move(*host);
}

PlannedEntry chain_entry_facts(const GameInstall& install, std::string_view line) {
  PlannedEntry entry{.line = std::string(line),
                     .module = std::string(last_path_piece(line)),
                     .engine = std::nullopt,
                     .mod_id = std::nullopt,
                     .from_profile = false};
  if (auto file = resolve_chain_entry_path(install, line)) {
    if (auto identity = pe::identify_dll_file_cached(*file)) {
      if (auto id = engine_id_of(identity->kind))
        entry.engine = std::string(*id);
    }
  }
  return entry;
}

PlannedEntry profile_entry_facts(std::string_view mod_id, std::string_view line) {
  return PlannedEntry{.line = std::string(line),
                      .module = std::string(last_path_piece(line)),
                      .engine = std::nullopt,
                      .mod_id = std::string(mod_id),
                      .from_profile = true};
}

void add_module_fact(ChainFacts& facts, std::string_view text) {
  // A full list takes nothing more, so the name is not lower-cased for it.
  if (facts.modules.size() >= kModuleFactsMax)
    return;
  std::string name = host::unicode::to_lower(last_path_piece(text));
  if (name.empty() || name.size() > kFactTextMaxBytes || contains(facts.modules, name))
    return;
  facts.modules.push_back(std::move(name));
}

void add_engine_fact(ChainFacts& facts, std::string_view text) {
  std::string id = host::unicode::to_lower(text);
  if (!contains(facts.engines, id))
    facts.engines.push_back(std::move(id));
}

namespace {

// The engine fact a kind's enabled mods add (eml and the kinds after it), and its key name.
struct KindFacts {
  ModKind kind;
  std::string_view engine;  // empty: no engine fact
  std::string_view key;
};

constexpr std::array<KindFacts, 14> kKindFacts = {{
    {ModKind::Quol, "", "quol"},
    {ModKind::Native, "", "quol"},
    {ModKind::Plugin, "", "quol"},
    {ModKind::Emf, "", "emf"},
    {ModKind::Eml, "eml", "eml"},
    {ModKind::Xhl, "xhl", "xhl"},
    {ModKind::ShroudForge, "shroudforge", "shroudforge"},
    {ModKind::Set, "set", "set"},
    {ModKind::GreenEye, "greeneye", "greeneye"},
    {ModKind::Flame, "flame", "flame"},
    {ModKind::Shroudtopia, "shroudtopia", "shroudtopia"},
    {ModKind::Enshwick, "enshwick", "enshwick"},
    {ModKind::ShroudLink, "shroudlink", "shroudlink"},
    {ModKind::Ember, "ember", "ember"},
}};

void add_symbol_fact(ChainFacts& facts, std::string_view symbol) {
  if (!symbol.empty() && symbol.size() <= kFactTextMaxBytes && !contains(facts.symbols, symbol))
    facts.symbols.emplace_back(symbol);
}

}  // namespace

ChainFacts collect_chain_facts(const std::filesystem::path& game_folder,
                               const std::vector<PlannedEntry>& entries, const Profile& profile,
                               const std::shared_ptr<const HooksState>& hooks) {
  ChainFacts facts;
  add_engine_fact(facts, engines::QUOL_ENGINE.id);
  for (const PlannedEntry& entry : entries) {
    add_module_fact(facts, entry.line);
    if (entry.engine)
      add_engine_fact(facts, *entry.engine);
  }
  for (const engines::FolderDll& dll : engines::identify_folder_dlls(game_folder)) {
    add_module_fact(facts, dll.file_name);
    if (dll.identity) {
      if (auto id = engine_id_of(dll.identity->kind))
        add_engine_fact(facts, *id);
    }
  }
  for (const KindFacts& kind : kKindFacts) {
    bool any = false;
    for (const ProfileMod& mod : profile.mods.of(kind.kind)) {
      if (!mod.enabled)
        continue;
      if (!any && !kind.engine.empty())
        add_engine_fact(facts, kind.engine);
      any = true;
      std::string key = fmt::format("{}:{}", kind.key, mod.id);
      if (!contains(facts.mods, key))
        facts.mods.push_back(std::move(key));
    }
  }
  if (hooks) {
    for (const ForeignSymbol& symbol : hooks->foreign) {
      if (!symbol.dest.own && !symbol.dest.module.empty())
        add_module_fact(facts, symbol.dest.module);
    }
    for (const Overlap& overlap : hooked_symbols(*hooks)) {
      if (overlap.foreign)
        add_module_fact(facts, overlap.foreign->module);
      add_symbol_fact(facts, overlap.symbol);
    }
  }
  return facts;
}

GlobPattern prepare_glob(std::string_view text) {
  GlobPattern out;
  out.over_limit = host::unicode::scalar_count(text) > kGlobTextMaxChars;
  if (out.over_limit)
    return out;
  out.lowered = to_scalars(host::unicode::to_lower(text));
  out.wildcards = out.lowered.find_first_of(U"*?") != std::u32string::npos;
  if (!out.wildcards)
    return out;
  for (const char32_t c : out.lowered) {
    if (c != U'*' || out.walk.empty() || out.walk.back() != U'*')
      out.walk.push_back(c);
  }
  const std::size_t first = out.walk.find(U'*');
  out.head = first == std::u32string::npos ? out.walk.size() : first;
  out.tail = first == std::u32string::npos ? 0 : out.walk.size() - 1 - out.walk.rfind(U'*');
  return out;
}

bool glob_matches(const GlobPattern& pattern, const GlobPattern& name) {
  if (pattern.over_limit || name.over_limit)
    return false;
  if (!pattern.wildcards)
    return pattern.lowered == name.lowered;
  // The characters before the first '*' must begin the name and those after the last must end
  // it, which settles most names without a walk (and a pattern without '*' entirely).
  const std::u32string_view p = pattern.walk;
  const std::u32string_view t = name.lowered;
  const bool star = pattern.head < p.size();
  if (star ? t.size() < pattern.head + pattern.tail : t.size() != p.size())
    return false;
  if (!fixed_piece_matches(p.substr(0, pattern.head), t) ||
      !fixed_piece_matches(p.substr(p.size() - pattern.tail), t.substr(t.size() - pattern.tail)))
    return false;
  if (!star)
    return true;
  // The one-pass walk keeps every pattern of up to 128 characters linear in the name; only
  // longer ones (possible when lower-casing lengthens a 260-character pattern) backtrack.
  if (p.size() < 64)
    return bit_parallel_match<1>(p, t);
  if (p.size() < 128)
    return bit_parallel_match<2>(p, t);
  if (p.size() <= kGlobFastWalkMaxChars)
    return bit_parallel_match<3>(p, t);
  return backtracking_match(p, t);
}

bool glob_match(std::string_view pattern, std::string_view text) {
  return glob_matches(prepare_glob(pattern), prepare_glob(text));
}

std::string canonical_mod_key(std::string_view key) {
  const std::size_t colon = key.find(':');
  std::string kind =
      colon == std::string_view::npos ? std::string() : util::ascii_lower(key.substr(0, colon));
  const std::string_view id = colon == std::string_view::npos ? key : key.substr(colon + 1);
  if (kind == "native" || kind == "plugin")
    kind = "quol";
  return fmt::format("{}:{}", kind, id);
}

std::vector<GlobPattern> prepare_module_facts(const ChainFacts& facts) {
  std::vector<GlobPattern> out;
  out.reserve(facts.modules.size());
  for (const std::string& name : facts.modules)
    out.push_back(prepare_glob(name));
  return out;
}

bool matcher_matches(const ChainFacts& facts, const Matcher& matcher) {
  if (matcher.kind == MatcherKind::Module)
    return matcher_matches(facts, prepare_module_facts(facts), matcher);
  return matcher_matches(facts, {}, matcher);
}

bool matcher_matches(const ChainFacts& facts, const std::vector<GlobPattern>& modules,
                     const Matcher& matcher) {
  switch (matcher.kind) {
    case MatcherKind::Module: {
      const GlobPattern pattern = prepare_glob(matcher.text);
      return std::ranges::any_of(
          modules, [&](const GlobPattern& name) { return glob_matches(pattern, name); });
    }
    case MatcherKind::Engine:
      return std::ranges::any_of(facts.engines, [&](const std::string& id) {
        return util::eq_ignore_ascii_case(id, matcher.text);
      });
    case MatcherKind::Mod: {
      const std::string key = canonical_mod_key(matcher.text);
      return std::ranges::any_of(
          facts.mods, [&](const std::string& mod) { return canonical_mod_key(mod) == key; });
    }
    case MatcherKind::Symbol:
      return contains(facts.symbols, matcher.text);
  }
  return false;
}

bool subject_matches_entry(const Matcher& subject, const PlannedEntry& entry) {
  switch (subject.kind) {
    case MatcherKind::Module:
      return glob_match(subject.text, entry.module);
    case MatcherKind::Engine:
      return entry.engine && util::eq_ignore_ascii_case(*entry.engine, subject.text);
    case MatcherKind::Mod:
      return entry.mod_id &&
             canonical_mod_key(subject.text) == canonical_mod_key("quol:" + *entry.mod_id);
    case MatcherKind::Symbol:
      return false;
  }
  return false;
}

std::vector<PlannedEntry> entries_matching_subject(const std::vector<PlannedEntry>& entries,
                                                   const Matcher& subject) {
  std::vector<PlannedEntry> out;
  for (const PlannedEntry& entry : entries) {
    if (subject_matches_entry(subject, entry))
      out.push_back(entry);
  }
  return out;
}

}  // namespace quol::compat
