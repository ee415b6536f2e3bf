// The "policy" member of the framework's settings file quol/quol.json in a server folder: the
// edit that makes it say the instance's policy, in place where the member's own text can be
// found, and that step of a deployment on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "manage/foundation/error.hpp"
#include "manage/server/instance.hpp"

namespace quol::deployment {

// The outcome of `set_policy`: nothing when the file already says the policy, else the new text
// of the whole file.
struct SetPolicyResult {
  std::optional<std::string> text;

  bool unchanged() const { return !text.has_value(); }
};

// Makes the text of quol/quol.json say `policy` (a policy text, "verified-only" or "any") in its
// top-level member "policy". When that member is a string whose own `"policy": "<value>"` text
// occurs once in the file, and that occurrence is the top-level member's (not one inside a
// nested object), only that value changes and every other byte stays. Otherwise the document is
// written again as pretty JSON (members in key order, two-space indent, a final line feed) with
// the member set. Fails with "quol/quol.json is not valid JSON: <reader's message>" (Parse) or
// "quol/quol.json is not a JSON object" (Parse).
Result<SetPolicyResult> set_policy(std::string_view text, std::string_view policy);

// The policy step of a deployment: reads <dir>/quol/quol.json, sets the instance's policy in it
// and, when that changed the text, replaces the file atomically (its mode kept). Returns whether
// the file was written. A failure to read is the system's message alone, a failure to write the
// atomic writer's error; the file is never written when it is not valid JSON.
Result<bool> apply_policy(const instance::Instance& instance);

}  // namespace quol::deployment
