/*
 * Loads compatibility rules from JSON files and merges them into one list with unique ids. Each
 * file is read under a size limit, then parsed rule by rule, so a bad rule costs only itself and
 * leaves a message. The messages of a file become problems prefixed with its path, and a later
 * file's rule replaces an earlier one of the same id. Rules that pass the checks here meet
 * conditions the planner relies on, such as a subject for each action other than a warning.
 */
#include "manage/compat/rules.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/foundation/error.hpp"
#include "manage/foundation/util.hpp"

namespace quol::compat {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == ':';
}

bool valid_id(std::string_view id) {
  // The size is in bytes, which equals characters here because the accepted characters are all
  // ASCII.
  return !id.empty() && id.size() <= kRuleIdMaxBytes && std::ranges::all_of(id, is_id_char);
}

// Returns the text of the first failed check, or nothing when the matcher is acceptable.
std::optional<std::string> check_matcher(const Matcher& m) {
  if (m.text.empty() || host::unicode::scalar_count(m.text) > kMatcherMaxChars)
    return "a matcher's text must be 1-260 characters";
  // The tighter limits bind only names with wildcards; a plain module name may use the full 260
  // characters. A `?` brings the length limit into play but does not count as a star.
  if (m.kind == MatcherKind::Module && m.text.find_first_of("*?") != std::string::npos) {
    const auto stars = static_cast<std::size_t>(std::ranges::count(m.text, '*'));
    if (host::unicode::scalar_count(m.text) > kPatternMaxChars || stars > kPatternMaxStars)
      return fmt::format("a module pattern with wildcards has at most {} characters and {} *",
                         kPatternMaxChars, kPatternMaxStars);
  }
  if (m.kind == MatcherKind::Mod && m.text.find(':') == std::string::npos)
    return fmt::format("mod matcher {} must be <engine>:<mod id>", util::quoted(m.text));
  return std::nullopt;
}

// The first failing check of an accepted rule's content.
std::optional<std::string> check_rule(const Rule& rule) {
  if (!valid_id(rule.id))
    return "\"id\" must be 1-128 characters: letters, digits, . _ - :";
  if (host::unicode::scalar_count(rule.message) > kMessageMaxChars)
    return "\"message\" is longer than 2000 characters";
  // apply_rules has no lines to work on without a subject, so such a late or disable rule would
  // hold yet do nothing and give no note.
  if (rule.action != RuleAction::Warn && !rule.subject)
    return fmt::format("action {} needs a \"subject\"", json::enum_name(rule.action));
  if (rule.when.size() > kConditionsMax)
    return fmt::format("more than {} conditions in \"when\"", kConditionsMax);
  for (const Matcher& m : rule.when) {
    if (auto text = check_matcher(m))
      return text;
  }
  if (rule.subject) {
    if (auto text = check_matcher(*rule.subject))
      return text;
  }
  return std::nullopt;
}

}  // namespace

host::IoResult<std::string> read_capped_file(const std::filesystem::path& path, std::size_t cap) {
  auto fd = host::fs::open_read(path);
  if (!fd)
    return std::unexpected(std::move(fd.error()));
  // The one extra byte tells a full file from one that is too large: with a cap of 10, a 10-byte
  // file passes, while 11 bytes read means an error instead of silently cut content.
  auto bytes = host::fs::read_up_to(fd->get(), cap + 1);
  if (!bytes)
    return std::unexpected(std::move(bytes.error()));
  if (bytes->size() > cap)
    return std::unexpected(
        host::custom_error(host::IoKind::Other, fmt::format("larger than {} bytes", cap)));
  return bytes;
}

ParsedRules parse_rules(std::string_view bytes, RuleSource source) {
  ParsedRules out;
  // A byte order mark is not part of the JSON text, so it is removed before parsing.
  if (bytes.starts_with(kBom))
    bytes.remove_prefix(kBom.size());
  auto parsed = json::parse(bytes);
  if (!parsed) {
    out.messages.push_back("not JSON: " + parsed.error().message);
    return out;
  }
  const json::Value& file = *parsed;
  const json::Value* format = file.find("format");
  if (format == nullptr || format->as_u64() == nullptr || *format->as_u64() != 1) {
    out.messages.emplace_back("\"format\" must be 1");
    return out;
  }
  const json::Value* rules = file.find("rules");
  // A file without "rules" is accepted as having none, with no message.
  if (rules == nullptr)
    return out;
  const json::Array* list = rules->as_array();
  if (list == nullptr) {
    out.messages.emplace_back("\"rules\" must be a list");
    return out;
  }
  for (std::size_t i = 0; i < list->size(); ++i) {
    // Counts list positions, not accepted rules, so refused ones use up the limit too. A list
    // three longer than the limit reports its last 3 as ignored.
    if (i == kRulesRead) {
      out.messages.push_back(fmt::format("more than {} rules: the last {} are ignored", kRulesRead,
                                         list->size() - kRulesRead));
      break;
    }
    const std::size_t n = i + 1;
    const json::Value& element = (*list)[i];
    std::string id_part;
    // Read from the raw element so that a rule which fails conversion can still be named in its
    // message.
    if (const json::Value* id = element.find("id"); id != nullptr && id->as_string() != nullptr)
      id_part = fmt::format(" ({})", *id->as_string());
    // An explicit null is refused here, while an absent subject goes on and is judged by the
    // action in check_rule.
    if (const json::Value* subject = element.find("subject");
        subject != nullptr && subject->is_null()) {
      out.messages.push_back(fmt::format("rule {}{}: \"subject\" must be a matcher", n, id_part));
      continue;
    }
    auto rule = json::from_value<Rule>(element);
    if (!rule) {
      out.messages.push_back(fmt::format("rule {}{}: {}", n, id_part, rule.error().message));
      continue;
    }
    if (auto failed = check_rule(*rule)) {
      out.messages.push_back(fmt::format("rule {} ({}): {}", n, rule->id, *failed));
      continue;
    }
    // Only accepted rules are compared, so a refused rule does not reserve its id for a later one.
    const bool taken =
        std::ranges::any_of(out.rules, [&](const Rule& r) { return r.id == rule->id; });
    if (taken) {
      out.messages.push_back(
          fmt::format("rule {} ({}): the id is used twice; the first one counts", n, rule->id));
      continue;
    }
    rule->source = source;
    out.rules.push_back(std::move(*rule));
  }
  return out;
}

CompatRules load_rules(const std::vector<std::pair<std::filesystem::path, RuleSource>>& files) {
  CompatRules out;
  for (const auto& [path, source] : files) {
    const std::string shown = util::path_display(path);
    auto bytes = read_capped_file(path, kRuleFileCap);
    if (!bytes) {
      // Rule files are optional: a missing one is passed over silently, any other read failure is
      // reported.
      if (bytes.error().kind != host::IoKind::NotFound)
        out.problems.push_back(fmt::format("{}: {}", shown, host::describe(bytes.error())));
      continue;
    }
    ParsedRules parsed = parse_rules(*bytes, source);
    for (std::string& message : parsed.messages)
      out.problems.push_back(fmt::format("{}: {}", shown, message));
    for (Rule& rule : parsed.rules) {
      auto same = std::ranges::find_if(out.rules, [&](const Rule& r) { return r.id == rule.id; });
      // The replacement takes the old rule's place, which matters because the first rule in order
      // decides. With a, b from the first file and b, c from the second, the result is a, the
      // second b, c.
      if (same != out.rules.end()) {
        *same = std::move(rule);
      } else {
        out.rules.push_back(std::move(rule));
      }
    }
  }
  return out;
}

}  // namespace quol::compat
