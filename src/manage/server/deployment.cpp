/*
 * Looks at a server folder and turns what it holds into preflight findings, without writing
 * anything. check_deployment leads: a folder with neither or only one of the proxy and quol/ ends
 * it at once, then the defects that would break loading are gathered into one failure, and only a
 * deployment without them goes on to the policy, build and record comparisons. The smaller readers
 * beneath it, for JSON files, verified records and file differences, are usable on their own and
 * report trouble through their return values.
 */
#include "manage/server/deployment.hpp"

#include <array>
#include <cstddef>
#include <cstring>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/wine_env.hpp"

namespace quol::deployment {

namespace {

// The check name that every finding added here carries.
constexpr std::string_view kName = "quol";

// Each may be a file or a folder, relative to quol/.
constexpr std::string_view kRequiredPieces[] = {"quol-core.dll",
                                                "sigdb/server.json",
                                                "quol.json",
                                                "host/Quol.Host.dll",
                                                "host/Quol.Api.dll",
                                                "dotnet/host/fxr",
                                                "dotnet/shared/Microsoft.NETCore.App"};

// One deployed file, its counterpart in the build output, and the short name used in the warning.
struct BuildPair {
  std::string_view deployed;  // relative to the server folder
  std::string_view built;     // relative to the build output
  std::string_view shown;
};

// Only these three are compared with the build, so a difference in another deployed file, such as
// Quol.Api.dll, gives no warning.
constexpr BuildPair kBuildPairs[] = {
    {"dinput8.dll", "cmake/bin/dinput8.dll", "dinput8.dll"},
    {"quol/quol-core.dll", "cmake/bin/quol-core.dll", "quol-core.dll"},
    {"quol/host/Quol.Host.dll", "host/Quol.Host.dll", "Quol.Host.dll"},
};

bool is_present(const stdfs::path& path) {
  return host::fs::stat(path).has_value();
}

// The comparison is case-sensitive and the extension is given without its dot: "a.b.json" has
// "json", while ".json" and "json" have none and "a.JSON" does not match.
bool has_extension(std::string_view name, std::string_view extension) {
  // The extension of the file name as a path sees it: after the last dot, a leading dot not
  // counting.
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == extension;
}

void add(std::vector<PreflightCheck>& checks, CheckState state, std::string detail) {
  checks.push_back(PreflightCheck{std::move(detail), std::string(kName), state});
}

// A policy that is missing or not a string counts as verified-only and is no problem. A string
// that names no known policy is one, and gives no value.
std::optional<std::string> policy_of(const json::Value& document,
                                     std::vector<std::string>& problems) {
  const json::Value* policy = document.find("policy");
  const std::string* text = policy ? policy->as_string() : nullptr;
  if (!text)
    return std::string(instance::policy_name(instance::Policy::VerifiedOnly));
  if (instance::policy_from_name(*text))
    return *text;
  problems.push_back(fmt::format("quol/quol.json: unknown policy {}", util::quoted(*text)));
  return std::nullopt;
}

// Looks only at the folder's direct entries. A folder that is missing or cannot be listed adds no
// problem, so these folders are optional.
void check_json_folder(const stdfs::path& quol, std::string_view folder,
                       std::vector<std::string>& problems) {
  auto entries = host::fs::list_dir(quol / folder);
  if (!entries)
    return;
  for (const host::fs::DirEntry& entry : *entries) {
    if (has_extension(entry.name, "json") && !read_json_value(quol / folder / entry.name)) {
      problems.push_back(
          fmt::format("quol/{}/{} is not valid JSON", folder, util::path_display(entry.name)));
    }
  }
}

// Without an extension every entry counts, file or folder; a folder that cannot be listed counts
// as 0.
std::size_t count_entries(const stdfs::path& folder, std::optional<std::string_view> extension) {
  auto entries = host::fs::list_dir(folder);
  if (!entries)
    return 0;
  std::size_t count = 0;
  for (const host::fs::DirEntry& entry : *entries) {
    if (!extension || has_extension(entry.name, *extension))
      ++count;
  }
  return count;
}

}  // namespace

// One of the two is enough, so a half deployment counts as deployed here, while check_deployment
// reports it as a failure.
bool is_deployed(const instance::Instance& instance) {
  return is_present(instance.dir / "dinput8.dll") || is_present(instance.dir / "quol");
}

// Nothing means the record could not be read as JSON; false means it was read but "verified" is
// absent, not a boolean, or false.
std::optional<bool> record_says_verified(const stdfs::path& record) {
  auto document = read_json_value(record);
  if (!document)
    return std::nullopt;
  const json::Value* verified = document->find("verified");
  const bool* flag = verified ? verified->as_bool() : nullptr;
  return flag && *flag;
}

// The digest is used as the file name exactly as given. Presence is tested first, so that a
// missing record stays distinct from an unreadable one, which becomes Unverified.
VerifiedState verified_state(const instance::Instance& instance, std::string_view sha256) {
  const stdfs::path record =
      instance.dir / "quol" / fmt::format("sigdb/builds/server/{}.json", sha256);
  if (!is_present(record))
    return VerifiedState::NoRecord;
  return record_says_verified(record).value_or(false) ? VerifiedState::Verified
                                                      : VerifiedState::Unverified;
}

// Reading and parsing fail with different messages, but both come back as errors; callers that
// must tell a missing file from a broken one test its presence themselves.
Result<json::Value> read_json_value(const stdfs::path& path) {
  auto text = host::fs::read_file(path);
  if (!text) {
    return std::unexpected(util::error_from_io(text.error())
                               .with_context(fmt::format("reading {}", util::path_display(path))));
  }
  auto value = json::parse(*text);
  if (!value) {
    return std::unexpected(std::move(value).error().with_context(
        fmt::format("{} is not valid JSON", util::path_display(path))));
  }
  return std::move(*value);
}

// False does not prove the files equal: it is also the answer when either cannot be examined,
// opened or read.
bool files_differ(const stdfs::path& a, const stdfs::path& b) {
  auto meta_a = host::fs::stat(a);
  auto meta_b = host::fs::stat(b);
  if (!meta_a || !meta_b)
    return false;
  // Different sizes settle the matter without reading any content.
  if (meta_a->size != meta_b->size)
    return true;
  auto file_a = host::fs::open_read(a);
  auto file_b = host::fs::open_read(b);
  if (!file_a || !file_b)
    return false;
  std::array<std::byte, 64 * 1024> buffer_a;
  std::array<std::byte, 64 * 1024> buffer_b;
  // Both files are read in step, 64 KiB at a time, and a piece shorter than the buffer marks the
  // end. Files of 150,000 bytes take pieces of 65,536, 65,536 and 18,928; files of exactly 65,536
  // take a second round of 0 bytes.
  for (;;) {
    auto read_a = host::fs::read_full(file_a->get(), buffer_a);
    auto read_b = host::fs::read_full(file_b->get(), buffer_b);
    if (!read_a || !read_b)
      return false;
    // The sizes matched earlier, so unequal pieces mean that a file changed in the meantime. The
    // test also keeps the comparison below within the bytes both reads delivered.
    if (*read_a != *read_b)
      return true;
    if (std::memcmp(buffer_a.data(), buffer_b.data(), *read_a) != 0)
      return true;
    if (*read_a < buffer_a.size())
      return false;
  }
}

void check_deployment(const instance::Instance& instance,
                      const std::optional<std::string>& exe_sha256,
                      std::vector<PreflightCheck>& checks) {
  const bool has_proxy = is_present(instance.dir / "dinput8.dll");
  const stdfs::path quol = instance.dir / "quol";
  const bool has_quol = is_present(quol);
  // Neither piece present is a legitimate vanilla server, hence a warning; one without the other
  // is a failure. Each of these cases returns, because the checks below assume both.
  if (!has_proxy && !has_quol) {
    add(checks, CheckState::Warn,
        fmt::format("not deployed: the server runs vanilla (quolctl deploy {})", instance.name));
    return;
  }
  if (!has_quol) {
    add(checks, CheckState::Fail,
        "dinput8.dll without quol/: the proxy has nothing to load (redeploy)");
    return;
  }
  if (!has_proxy) {
    add(checks, CheckState::Fail,
        "quol/ without dinput8.dll next to the exe: Quol never loads (redeploy)");
    return;
  }

  // Problems are collected instead of reported singly, so that the one failure finding lists them
  // all.
  std::vector<std::string> problems;
  for (std::string_view piece : kRequiredPieces) {
    if (!is_present(quol / piece))
      problems.push_back(fmt::format("quol/{} missing", piece));
  }

  std::optional<std::string> policy;
  const stdfs::path settings = quol / "quol.json";
  if (auto document = read_json_value(settings)) {
    policy = policy_of(*document, problems);
  } else if (is_present(settings)) {
    // Reported only when the file is there, because its absence is already among the missing
    // pieces.
    problems.push_back("quol/quol.json is not valid JSON");
  }

  // The same holds here: a missing file was reported above. Valid JSON is not enough, as "symbols"
  // must be there and be an object.
  if (const stdfs::path sigdb = quol / "sigdb/server.json"; is_present(sigdb)) {
    auto document = read_json_value(sigdb);
    if (!document) {
      problems.push_back("quol/sigdb/server.json is not valid JSON");
    } else if (const json::Value* symbols = document->find("symbols");
               !symbols || !symbols->as_object()) {
      problems.push_back("quol/sigdb/server.json has no symbols");
    }
  }
  check_json_folder(quol, "sigdb/server.d", problems);
  check_json_folder(quol, "sigdb/builds/server", problems);

  std::size_t mods = 0;
  if (auto entries = host::fs::list_dir(quol / "mods")) {
    for (const host::fs::DirEntry& entry : *entries) {
      const stdfs::path folder = quol / "mods" / entry.name;
      if (!util::is_folder(folder))
        continue;
      // Counted before its manifest is read, so with three mod folders, one of them broken, the
      // summary says 3 and a warning names the broken one. A bad manifest never joins the
      // problems, since it costs only that mod.
      ++mods;
      if (!read_json_value(folder / "quol.mod.json")) {
        add(checks, CheckState::Warn,
            fmt::format("mods/{}: quol.mod.json missing or invalid; Quol skips it",
                        util::path_display(entry.name)));
      }
    }
  }

  // Taken from the instance's Wine environment; an unset variable goes through the same test as an
  // empty one.
  const std::string overrides =
      wine::wine_env_value(instance::wine_env_of(instance), "WINEDLLOVERRIDES").value_or("");
  if (!wine::dinput8_override_is_native(overrides)) {
    problems.push_back(
        fmt::format("WINEDLLOVERRIDES {} does not load dinput8 native first: Quol's proxy would "
                    "not load",
                    util::quoted(overrides)));
  }

  // Nothing below is reported for a broken deployment: no policy mismatch, no build difference, no
  // record.
  if (!problems.empty()) {
    add(checks, CheckState::Fail, fmt::format("{}", fmt::join(problems, "; ")));
    return;
  }

  // Without problems quol.json was read, so the policy is known.
  const std::string shown_policy = policy.value_or("verified-only");
  add(checks, CheckState::Ok,
      fmt::format("deployed: dinput8.dll, quol-core.dll, sigdb, host, dotnet; {} service(s), {} "
                  "plugin(s), {} mod(s); policy {}",
                  count_entries(quol / "services", "dll"),
                  count_entries(quol / "plugins", std::nullopt), mods, shown_policy));
  // The file's policy is compared with the instance's by name; a mismatch is only a warning, as
  // the deployment still works with the policy in the file.
  const std::string_view wanted = instance::policy_name(instance.policy);
  if (shown_policy != wanted) {
    add(checks, CheckState::Warn,
        fmt::format("quol/quol.json has policy {}, the instance says {} (quolctl deploy sets it)",
                    shown_policy, wanted));
  }

  std::vector<std::string_view> differing;
  for (const BuildPair& pair : kBuildPairs) {
    if (files_differ(instance.dir / pair.deployed, instance.build / pair.built))
      differing.push_back(pair.shown);
  }
  // A build output that is absent or unreadable never appears here, because files_differ answers
  // false for it.
  if (!differing.empty()) {
    add(checks, CheckState::Warn,
        fmt::format("{} differ from the build in {} (quolctl deploy {} to update)",
                    fmt::join(differing, ", "), util::path_display(instance.build), instance.name));
  }

  // Without a digest nothing is said about the build. The findings show its first 12 characters,
  // but the record is looked up by the whole digest.
  if (exe_sha256) {
    const std::string short_form = exe_sha256->substr(0, 12);
    if (verified_state(instance, *exe_sha256) == VerifiedState::Verified) {
      // A missing record and one that does not say verified are treated alike; the policy in
      // quol.json, not the instance's, then decides between Ok and Warn.
      add(checks, CheckState::Ok, fmt::format("build {}\u2026 verified", short_form));
    } else if (shown_policy == "any") {
      add(checks, CheckState::Ok,
          fmt::format("build {}\u2026 unverified; policy any installs hooks anyway", short_form));
    } else {
      add(checks, CheckState::Warn,
          fmt::format("build {}\u2026 has no verified record: Quol boots but stays idle (policy "
                      "verified-only)",
                      short_form));
    }
  }
}

}  // namespace quol::deployment
