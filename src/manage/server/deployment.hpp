// What a server folder holds of the framework, looked at without changing anything: whether it
// is deployed at all, the verified record of a server build, and the "quol" findings of the
// preflight (every required piece, valid JSON where JSON is expected, the mods, the Wine override
// that loads the proxy, the policy, differences from the build output, the build's record).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manage/formats/json_value.hpp"
#include "manage/foundation/error.hpp"
#include "manage/server/instance.hpp"

namespace quol::deployment {

namespace stdfs = std::filesystem;

enum class CheckState { Ok, Warn, Fail };

// One finding of the preflight: the check's short name, its state and what it found.
struct PreflightCheck {
  std::string detail;
  std::string name;
  CheckState state = CheckState::Ok;

  bool operator==(const PreflightCheck&) const = default;
};

// What a server build's verified record says: no file, a file that does not say "verified":
// true (unreadable, not JSON, anything else), or verified.
enum class VerifiedState { NoRecord, Unverified, Verified };

// True when <dir>/dinput8.dll or <dir>/quol exists (links followed; a dangling link is missing).
bool is_deployed(const instance::Instance& instance);

// The record <dir>/quol/sigdb/builds/server/<sha256>.json of a server build. Never fails.
VerifiedState verified_state(const instance::Instance& instance, std::string_view sha256);

// Whether a JSON document says "verified": true; nothing for a file that cannot be read or is
// not JSON. The test shared by the server folder's and the source tree's records.
std::optional<bool> record_says_verified(const stdfs::path& record);

// A whole file as a strict JSON value. Fails with "reading <path>: <system message>" or "<path>
// is not valid JSON: <reader's message>".
Result<json::Value> read_json_value(const stdfs::path& path);

// True when both files can be read and their sizes or bytes differ; false when either cannot be
// read. Compares in pieces; stops at the first difference.
bool files_differ(const stdfs::path& a, const stdfs::path& b);

// Appends the "quol" findings for the instance's server folder to `checks`. `exe_sha256` is the
// server executable's digest when it exists and the framework is deployed. Never fails: every
// problem becomes a finding.
void check_deployment(const instance::Instance& instance,
                      const std::optional<std::string>& exe_sha256,
                      std::vector<PreflightCheck>& checks);

}  // namespace quol::deployment
