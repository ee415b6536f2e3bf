// Fuzzes the chain-load list: its decoding, line reader and merge over arbitrary texts and plans.
// The input is the old list's bytes, then "\n@@@\n" and one plan line per change: "p PATH" and
// "l PATH" list a path in [profile] or [late], "r ID|PATH" moves an entry into [late] under a
// rule, "s ID|PATH" switches entry lines off, "a PATH" and "d PATH" add and remove a [chain] entry.
// Nothing may crash or read out of bounds; decoding gives UTF-8; a merge is refused only for a
// path that cannot stand on its own line, and otherwise starts with the header, reads back with
// exactly the planned [profile], gives itself again when merged once more, and is written only
// within the size limit; the play-once text keeps to its limits and reads back as the merged
// list's entries; an added entry is listed (and read as listed), a removed one is gone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/unicode.hpp"
#include "manage/chain/list.hpp"
#include "manage/chain/merge.hpp"
#include "manage/chain/update.hpp"
#include "manage/foundation/util.hpp"

namespace {

// Stops with the line of the failed check on standard error.
#define check(ok)                                                  \
  do {                                                             \
    if (!(ok)) {                                                   \
      std::fprintf(stderr, "check failed at line %d\n", __LINE__); \
      __builtin_trap();                                            \
    }                                                              \
  } while (false)

using namespace quol;

std::vector<std::string> dll_paths(const std::vector<chain::ChainEntry>& entries,
                                   std::size_t limit = SIZE_MAX) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < entries.size() && i < limit; ++i)
    out.push_back(entries[i].path);
  return out;
}

std::vector<std::string> expected_dlls(const std::vector<std::string>& paths,
                                       std::size_t limit = SIZE_MAX) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < paths.size() && i < limit; ++i) {
    std::string path = chain::to_backslash_path(paths[i]).first;
    if (path.ends_with(".dll"))
      out.push_back(path);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find("\n@@@\n");
  const std::string_view old_bytes = input.substr(0, split);
  const std::string_view plan_text =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 5);

  chain::PlannedSections plan;
  std::vector<std::string> added, removed;
  std::size_t start = 0;
  while (start < plan_text.size()) {
    std::size_t end = plan_text.find('\n', start);
    if (end == std::string_view::npos)
      end = plan_text.size();
    const std::string_view line = plan_text.substr(start, end - start);
    start = end + 1;
    if (line.size() < 2)
      continue;
    const std::string value(line.substr(2));
    const std::size_t bar = value.find('|');
    const chain::RuleEntry pair{bar == std::string::npos ? "" : value.substr(0, bar),
                                bar == std::string::npos ? value : value.substr(bar + 1)};
    switch (line[0]) {
      case 'p':
        plan.profile.push_back(value);
        break;
      case 'l':
        plan.late.push_back(value);
        break;
      case 'r':
        plan.late_by_rule.push_back(pair);
        break;
      case 's':
        plan.switched_off.push_back(pair);
        break;
      case 'a':
        added.push_back(value);
        break;
      case 'd':
        removed.push_back(value);
        break;
      default:
        break;
    }
  }

  const std::string old_text = chain::decode_list_bytes(old_bytes);
  check(host::unicode::is_valid_utf8(old_text));
  (void)chain::parse_list_lines(old_text);
  (void)chain::read_switched_off_entries(old_text);

  const auto merged = chain::merge_sections(old_text, plan);
  check(merged.has_value() == chain::check_planned_sections(plan).has_value());
  if (merged) {
    check(host::unicode::is_valid_utf8(*merged));
    check(merged->starts_with(chain::kListHeader));
    const chain::ChainList list = chain::parse_chain_list(*merged);
    check(dll_paths(list.profile) == expected_dlls(plan.profile));
    const auto again = chain::merge_sections(*merged, plan);
    check(again && *again == *merged);
    if (chain::check_list_growth("chain.ini", old_text, *merged))
      check(merged->size() <= chain::kListLimitBytes || merged->size() <= old_text.size());

    const auto once = chain::play_once_text(old_text, plan);
    check(once.has_value());
    check(once->starts_with(chain::kOnceHeader));
    const chain::ChainList read_back = chain::parse_chain_list(*once);
    check(dll_paths(read_back.profile) == expected_dlls(plan.profile, chain::kOnceSectionLimit));
    check(dll_paths(read_back.chain) == dll_paths(list.chain, chain::kOnceSectionLimit));
    check(dll_paths(read_back.late) == dll_paths(list.late, chain::kOnceSectionLimit));
  }

  for (const std::string& entry : added) {
    if (!chain::check_entry_text(entry))
      continue;
    std::string path = chain::to_backslash_path(entry).first;
    const std::string text =
        chain::merge_with_step(old_text, [&](std::string_view name, auto lines) {
          return chain::add_entry_to_section(name, std::move(lines), path);
        });
    if (path.ends_with(".dll")) {
      std::size_t listed = 0;
      for (const chain::ChainEntry& e : chain::parse_chain_list(text).chain)
        listed += util::eq_ignore_ascii_case(e.path, path);
      check(listed >= 1);
      check(chain::chain_entry_state(text, path) == chain::ChainEntryState::Listed);
    }
    // An entry the old text lists needs no line, and one it lacks, not switched off, gets one.
    const chain::ChainEntryState before = chain::chain_entry_state(old_text, path);
    if (before == chain::ChainEntryState::Listed)
      check(text == chain::merge_with_step(old_text, [](std::string_view, auto) {
              return std::optional<std::vector<std::string>>();
            }));
  }
  for (const std::string& entry : removed) {
    if (!chain::check_entry_text(entry))
      continue;
    std::size_t count = 0;
    const std::string text =
        chain::merge_with_step(old_text, [&](std::string_view name, auto lines) {
          return chain::remove_entry_from_section(name, std::move(lines), entry, count);
        });
    const std::string path = chain::to_backslash_path(entry).first;
    for (const chain::ChainEntry& e : chain::parse_chain_list(text).chain)
      check(!util::eq_ignore_ascii_case(e.path, path));
  }
  return 0;
}
