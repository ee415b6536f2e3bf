// Fuzzes the native.json reader: any bytes, decoded as the manifest text reader does, either
// fail with one Schema or Parse error under the file's name, or give a record that keeps every
// promise the check makes about it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "jsonc_support.hpp"
#include "manage/formats/semver.hpp"
#include "manage/mods/native_manifest.hpp"
#include "manage/mods/quol_manifest.hpp"
#include "manage/mods/text_file.hpp"
#include "manage/mods/version_checks.hpp"

namespace {

using quol::fuzz::check;
namespace manifest = quol::manifest;

// Each id is compared with those before it, so a repeated pair is tested once.
void check_ids(const std::vector<std::string>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    check(manifest::is_strict_mod_id(ids[i]), "list id");
    for (std::size_t j = 0; j < i; ++j)
      check(ids[j] != ids[i], "list id once");
  }
}

// Runs only on accepted manifests and restates the promises later code may build on. A rule
// loosened in the reader has to be loosened here too.
void check_record(const manifest::NativeManifest& m) {
  check(manifest::is_strict_mod_id(m.id), "id");
  check(quol::semver::parse_version(m.version).has_value(), "version");
  check(!m.format || *m.format == 1, "format");
  check(!m.dlls.empty(), "dlls");
  for (std::size_t i = 0; i < m.dlls.size(); ++i) {
    const std::string& path = m.dlls[i];
    // The shortest path is one character and the extension, as in a.dll, which makes five. A
    // leading slash is refused, and the character list below also rules out backslashes and drive
    // colons, so the path stays relative.
    check(path.size() >= 5 && manifest::ends_with_dll(path) && path.front() != '/', "dll path");
    check(path.find_first_of("\\*:?\"<>|") == std::string::npos, "dll path characters");
    // Matches whole segments only: ../a.dll and x/../a.dll are refused, while a..b.dll is a normal
    // name.
    check(path != ".." && !path.starts_with("../") && path.find("/../") == std::string::npos,
          "no parent segment");
    for (std::size_t j = 0; j < i; ++j)
      check(m.dlls[j] != path, "dll once");
  }
  // An init entry must have a name and cannot be combined with the DllMain phase. Without init,
  // either condition is irrelevant.
  check(!m.init || (!m.init->empty() && m.phase != quol::NativePhase::DllMain), "init");
  check_ids(m.after);
  check_ids(m.before);
  check_ids(m.requires_);
  // The field has two forms, a list of ids or a map from id to version range. The map needs no
  // duplicate test because its keys are unique.
  if (const auto* ids = std::get_if<std::vector<std::string>>(&m.incompatible.value)) {
    check_ids(*ids);
  } else {
    for (const auto& [id, range] : std::get<std::map<std::string, std::string>>(m.incompatible.value)) {
      check(manifest::is_strict_mod_id(id), "incompatible id");
      check(quol::semver::parse_range(range).has_value(), "incompatible range");
    }
  }
  check(!m.quol || quol::semver::parse_range(*m.quol).has_value(), "quol range");
  for (const std::string& digest : m.builds)
    check(digest.size() == 64, "build digest");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Decoding comes first and reports nothing itself, so bad bytes also have to end in a record or
  // in one of the errors checked below.
  const auto result = manifest::check_native_manifest(manifest::decode_text_bytes(bytes));
  if (!result) {
    const quol::Error& e = result.error();
    check(e.code == quol::ErrorCode::Schema || e.code == quol::ErrorCode::Parse, "error code");
    check(e.message.starts_with("native.json: "), "error names the file");
    check(e.detail == nullptr, "no detail");
    return 0;
  }
  check_record(*result);
  return 0;
}
