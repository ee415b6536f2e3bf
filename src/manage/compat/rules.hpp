// The compatibility rules of a game folder and of a stored profile (`compat-rules.json`): the
// capped whole-file read, the reader of one rule file with one message per refused rule, and the
// merge of the two files into one ordered rule set. Nothing here fails its caller: unreadable
// files and refused content become problem texts, and the accepted rules stand.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/io_error.hpp"
#include "manage/records/compat_rule.hpp"

namespace quol::compat {

using records::Matcher;
using records::MatcherKind;
using records::Rule;
using records::RuleAction;
using records::RuleSource;

// The limits of a rule file.
inline constexpr std::size_t kRuleFileCap = 1024 * 1024;  // bytes
inline constexpr std::size_t kRulesRead = 512;            // rule list elements looked at
inline constexpr std::size_t kRuleIdMaxBytes = 128;
inline constexpr std::size_t kConditionsMax = 8;
inline constexpr std::size_t kMatcherMaxChars = 260;
inline constexpr std::size_t kPatternMaxChars = 64;  // a module text with * or ?
inline constexpr std::size_t kPatternMaxStars = 4;
inline constexpr std::size_t kMessageMaxChars = 2000;

// The merged rule set and the problems met reading it ("{path}: {message}" each).
struct CompatRules {
  std::vector<Rule> rules;
  std::vector<std::string> problems;
};

// One rule file's accepted rules and its messages (without the path).
struct ParsedRules {
  std::vector<Rule> rules;
  std::vector<std::string> messages;
};

// The whole file, read with at most cap + 1 bytes. A larger file fails with the text "larger
// than {cap} bytes" (kind Other); a FIFO, socket or device is refused without waiting; other
// failures are the system's.
host::IoResult<std::string> read_capped_file(const std::filesystem::path& path, std::size_t cap);

// The rules of one file's bytes, each given `source`. Never fails.
ParsedRules parse_rules(std::string_view bytes, RuleSource source);

// The rules of the files in order, merged: a rule whose id is already in the set takes that
// rule's place, any other is appended. A missing file is skipped silently. Never fails.
CompatRules load_rules(const std::vector<std::pair<std::filesystem::path, RuleSource>>& files);

}  // namespace quol::compat
