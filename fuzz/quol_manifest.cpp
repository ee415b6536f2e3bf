// Fuzzes the quol.mod.json reader: any bytes, decoded as the manifest text reader does, either
// fail with one Schema or Parse error under the file's name, or give a record that keeps every
// promise of the check, and that the resolver takes without a whole-call failure.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "jsonc_support.hpp"
#include "manage/formats/semver.hpp"
#include "manage/mods/quol_manifest.hpp"
#include "manage/mods/resolver.hpp"
#include "manage/mods/text_file.hpp"

namespace {

using quol::fuzz::check;
namespace manifest = quol::manifest;
namespace semver = quol::semver;

bool is_range(std::string_view text) {
  return semver::parse_range(text).has_value();
}

// Later lines build on earlier ones: the version is dereferenced just after the check that it
// parsed, so that check has to stay ahead of it.
void check_record(const manifest::ModManifest& m) {
  check(manifest::is_valid_mod_id(m.id), "id follows the rule");
  check(m.id != "quol" && m.id != "game" && m.id != "native", "id not reserved");
  const auto version = semver::parse_version(m.version);
  check(version.has_value(), "version reads");
  check(m.normalized_version == semver::fmt_version(*version), "normalized version");
  // Both sides are optionals, so a normalized text that fails to parse compares unequal to the
  // engaged version and is caught here too.
  check(semver::parse_version(m.normalized_version) == version, "normalized version reads back");
  check(semver::parse_version(m.api_version).has_value() || is_range(m.api_version), "apiVersion");
  for (std::size_t i = 0; i < m.dependencies.size(); ++i) {
    const auto& d = m.dependencies[i];
    check(manifest::is_valid_mod_id(d.id) && d.id != m.id, "dependency id");
    check(!d.range.empty() && is_range(d.range), "dependency range");
    // Comparing each entry with the earlier ones alone covers every pair once: for three
    // dependencies, 1-0, 2-0 and 2-1.
    for (std::size_t j = 0; j < i; ++j)
      check(m.dependencies[j].id != d.id, "dependency listed once");
  }
  for (const auto& entry : m.incompatible) {
    check(manifest::is_valid_mod_id(entry.id) && entry.id != m.id, "incompatible id");
    check(is_range(entry.range), "incompatible range");
  }
  // Being in both lists is symmetric, so searching load_after for each load_before id is enough
  // and the next loop need not repeat it.
  for (const auto& id : m.load_before) {
    check(manifest::is_valid_mod_id(id) && id != m.id, "loadBefore id");
    check(std::find(m.load_after.begin(), m.load_after.end(), id) == m.load_after.end(),
          "not in both lists");
  }
  for (const auto& id : m.load_after)
    check(manifest::is_valid_mod_id(id) && id != m.id, "loadAfter id");
  // Five is one more than the length of ".dll", so "a.dll" passes and a bare ".dll" does not.
  for (const auto& name : m.exports)
    check(name.size() >= 5 && manifest::ends_with_dll(name), "export names a DLL");
  // An empty entry assembly is accepted as none given; a non-empty one has to end as a DLL name
  // does.
  check(m.entry_assembly.empty() || manifest::ends_with_dll(m.entry_assembly), "entry assembly");
  check(!m.tests || m.tests->timeout_seconds >= 0, "timeout never negative");
  check(!m.quol_build || !m.quol_build->version.empty(), "build version");

  // The versions are fixed, so a manifest whose ranges exclude them must still resolve without an
  // error for the whole call.
  quol::resolver::ResolverEnv env;
  env.quol = "0.2.0-dev";
  env.api = "0.2.1";
  const quol::resolver::ResolverMod mods[] = {{"/lib/x", m, std::nullopt}};
  auto resolution = quol::resolver::resolve_load_order(mods, env);
  check(resolution.has_value(), "the resolver takes a checked manifest");
  // With one mod passed in, either order or outcomes has a single element and the other is empty;
  // a mod dropped (0) or listed in both (2) fails.
  check(resolution->order.size() + resolution->outcomes.size() == 1, "one result per mod");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto result = manifest::check_mod_manifest(manifest::decode_text_bytes(bytes));
  // A refusal is a normal result, so it ends here with 0 once the error's shape is checked, before
  // the record is dereferenced.
  if (!result) {
    const quol::Error& e = result.error();
    check(e.code == quol::ErrorCode::Schema || e.code == quol::ErrorCode::Parse, "error code");
    check(e.message.starts_with("quol.mod.json: "), "error names the file");
    check(e.detail == nullptr, "no detail");
    return 0;
  }
  check_record(*result);
  return 0;
}
