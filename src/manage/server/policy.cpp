/*
 * Sets the policy in the framework's settings file while disturbing the file as little as
 * possible. The text is parsed once to learn the current value and to build the document that is
 * wanted; a textual edit is then tried, and it counts only if it parses to that same document. If
 * it does not, the whole document is printed anew. The on-disk step wraps this with a read and a
 * write that happens only on change.
 */
#include "manage/server/policy.hpp"

#include <fmt/format.h>

#include "manage/formats/json_read.hpp"
#include "manage/formats/json_write.hpp"
#include "manage/foundation/atomic_file.hpp"

namespace quol::deployment {

namespace {

constexpr std::string_view kSettings = "quol/quol.json";

// Matches one spelling only, with a single space after the colon and no escaping, so a file
// written as "policy":"any" is not found and takes the rewrite path.
std::string member_text(std::string_view value) {
  return fmt::format("\"policy\": \"{}\"", value);
}

// Where the needle occurs in the text, when it occurs exactly once (occurrences counted without
// overlap).
std::optional<std::size_t> single_occurrence(std::string_view text, std::string_view needle) {
  // A second hit ends the search with nothing, since the text alone cannot tell which one is the
  // top-level member.
  std::optional<std::size_t> found;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    if (found)
      return std::nullopt;
    found = at;
  }
  return found;
}

}  // namespace

Result<SetPolicyResult> set_policy(std::string_view text, std::string_view policy) {
  auto parsed = json::parse(text);
  if (!parsed) {
    return std::unexpected(
        std::move(parsed).error().with_context(fmt::format("{} is not valid JSON", kSettings)));
  }
  json::Value document = std::move(*parsed);
  if (!document.as_object()) {
    return std::unexpected(util::error_new(ErrorCode::Parse,
                                           fmt::format("{} is not a JSON object", kSettings)));
  }

  // This copy is both the yardstick for the textual edit and the source of the rewritten text, so
  // both routes give the same document.
  json::Value wanted = document;
  wanted.set("policy", json::Value(policy));

  if (const json::Value* member = document.find("policy")) {
    if (const std::string* current = member->as_string()) {
      if (*current == policy)
        return SetPolicyResult{};
      const std::string needle = member_text(*current);
      if (auto at = single_occurrence(text, needle)) {
        std::string edited(text);
        edited.replace(*at, needle.size(), member_text(policy));
        // The one occurrence may be a nested object's member while the top-level member is
        // written another way: only an edit that changed exactly the top-level member is kept.
        auto reread = json::parse(edited);
        if (reread && *reread == wanted)
          return SetPolicyResult{std::move(edited)};
      }
    }
  }
  // Reached when the member is missing, is not a string, or has text that could not be edited with
  // certainty.
  return SetPolicyResult{json::to_pretty_text(wanted) + "\n"};
}

Result<bool> apply_policy(const instance::Instance& instance) {
  const std::filesystem::path file = instance.dir / kSettings;
  auto text = util::read_utf8_text(file);
  if (!text)
    return std::unexpected(util::error_from_io(text.error()));
  const SetPolicyResult result =
      QUOL_TRY(set_policy(*text, instance::policy_name(instance.policy)));
  // Skipping the write leaves the file untouched when the policy already matches, so a repeated
  // deployment does not replace it.
  if (result.unchanged())
    return false;
  if (auto written = util::write_file_atomic(file, *result.text); !written)
    return std::unexpected(std::move(written).error());
  return true;
}

}  // namespace quol::deployment
