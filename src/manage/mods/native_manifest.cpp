/*
 * Turns the text of a native mod's manifest into a checked `NativeManifest`, or into the first
 * problem found. The text is parsed to a tree, a `Checker` holding that tree and the text runs its
 * groups of checks one after another, and the record layer then converts the tree, with the two
 * codecs here for members that come in two JSON shapes. The checks store nothing, so the record
 * gets its values solely from that last conversion. Reading from a folder adds the file read in
 * front.
 */
#include "manage/mods/native_manifest.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "manage/formats/jsonc.hpp"
#include "manage/formats/semver.hpp"
#include "manage/mods/quol_manifest.hpp"
#include "manage/mods/text_file.hpp"
#include "manage/mods/version_checks.hpp"

namespace quol::json {

// Accepts a JSON string or an array of strings. Both callbacks read into a local and assign `v`
// after success, so an attempt that fails halfway, such as at the 2 in `["a", 2]`, leaves no
// partial list behind.
bool Codec<manifest::OneOrMany>::read(Reader& r, manifest::OneOrMany& out) {
  return read_untagged(
      r, out, "OneOrMany",
      [](Reader& sub, manifest::OneOrMany& v) {
        std::string one;
        if (!Codec<std::string>::read(sub, one))
          return false;
        v.value = std::move(one);
        return true;
      },
      [](Reader& sub, manifest::OneOrMany& v) {
        std::vector<std::string> many;
        if (!Codec<std::vector<std::string>>::read(sub, many))
          return false;
        v.value = std::move(many);
        return true;
      });
}

// Writes the shape that is held, so a list of one stays an array. The `else` branch relies on
// there being two alternatives: with a third, `std::get` would throw `std::bad_variant_access`.
void Codec<manifest::OneOrMany>::write(Writer& w, const manifest::OneOrMany& value) {
  if (const auto* one = std::get_if<std::string>(&value.value)) {
    Codec<std::string>::write(w, *one);
  } else {
    Codec<std::vector<std::string>>::write(w, std::get<std::vector<std::string>>(value.value));
  }
}

// `["a"]` gives the vector and `{"a": "*"}` the map. Range texts are not parsed here;
// `Checker::relations` does that before the record is read.
bool Codec<manifest::IncompatibleSpec>::read(Reader& r, manifest::IncompatibleSpec& out) {
  using Ranges = std::map<std::string, std::string>;
  return read_untagged(
      r, out, "IncompatibleSpec",
      [](Reader& sub, manifest::IncompatibleSpec& v) {
        std::vector<std::string> ids;
        if (!Codec<std::vector<std::string>>::read(sub, ids))
          return false;
        v.value = std::move(ids);
        return true;
      },
      [](Reader& sub, manifest::IncompatibleSpec& v) {
        Ranges ranges;
        if (!Codec<Ranges>::read(sub, ranges))
          return false;
        v.value = std::move(ranges);
        return true;
      });
}

void Codec<manifest::IncompatibleSpec>::write(Writer& w, const manifest::IncompatibleSpec& value) {
  using Ranges = std::map<std::string, std::string>;
  if (const auto* ids = std::get_if<std::vector<std::string>>(&value.value)) {
    Codec<std::vector<std::string>>::write(w, *ids);
  } else {
    Codec<Ranges>::write(w, std::get<Ranges>(value.value));
  }
}

}  // namespace quol::json

namespace quol::manifest {

namespace {

using jsonc::JsoncNode;
using jsonc::NodeKind;

// As a `std::unexpected` the result converts to a `Result` of whatever value type the caller
// returns.
std::unexpected<Error> problem(std::string message) {
  return std::unexpected(
      util::error_new(ErrorCode::Schema, fmt::format("{}: {}", kNativeManifestFile, message)));
}

// The member's value; null counts as absent.
const JsoncNode* present(const JsoncNode& root, std::string_view key) {
  const JsoncNode* node = jsonc::object_get(root, key);
  return node != nullptr && node->kind() != NodeKind::Null ? node : nullptr;
}

bool is_dll_path(std::string_view path) {
  if (path.size() < 5 || path.front() == '/' || !ends_with_dll(path))
    return false;
  // Without backslashes `/` is the one separator the walk below has to know, and without colons a
  // drive prefix such as `C:` cannot get in.
  if (path.find_first_of("\\*:?\"<>|") != std::string_view::npos)
    return false;
  std::size_t start = 0;
  // Looks for a `..` segment. In `a/../b.dll` the first pass takes `a` (start 0, slash 1), the
  // second takes `..` (start 2, slash 4) and refuses. For the last segment `slash` is `npos`, and
  // `substr` cuts the huge count to what is left. A name that merely contains dots, such as
  // `a..b.dll`, passes.
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (path.substr(start, slash - start) == "..")
      return false;
    if (slash == std::string_view::npos)
      return true;
    start = slash + 1;
  }
}

// Digits, `$`, `?` and `@` are allowed after the first character only, so `_init@4` passes and
// `4init` does not. The empty test must come first, as `front()` needs a character.
bool is_export_name(std::string_view name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty() || !letter(name.front()))
    return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '$' || c == '?' || c == '@';
  });
}

// A SHA-256 digest is 32 bytes, hence 64 hex digits. Refusing upper case leaves one spelling per
// digest.
bool is_build_digest(const JsoncNode& node) {
  const std::string* text = node.as_string();
  return text != nullptr && text->size() == 64 &&
         std::all_of(text->begin(), text->end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_one_of(const JsoncNode& node, std::initializer_list<std::string_view> names) {
  const std::string* text = node.as_string();
  return text != nullptr && std::find(names.begin(), names.end(), *text) != names.end();
}

// Holds a reference to the tree and a view of the text, so both must outlive it. `text` must be
// the string `root` was parsed from, because messages quote values out of it. A check that finds
// nothing returns an empty result.
struct Checker {
  const JsoncNode& root;
  std::string_view text;

  std::string_view source(const JsoncNode& node) const { return jsonc::node_source_text(node, text); }

  Result<void> format() const {
    const JsoncNode* node = present(root, "format");
    if (node == nullptr)
      return {};
    if (const jsonc::JsoncNumber* number = node->as_number()) {
      // Judges the number as written, so `1.0` is refused although it equals 1. 1 passes, 2 is
      // reported as newer, and 0 gets the general message, as does a number too big for 64 bits,
      // where `from_chars` reports an error.
      const std::string& digits = number->text;
      std::uint64_t value = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      const bool decimal = std::all_of(digits.begin(), digits.end(),
                                       [](char c) { return c >= '0' && c <= '9'; });
      if (decimal && ec == std::errc() && end == digits.data() + digits.size()) {
        if (value == 1)
          return {};
        if (value > 1)
          return problem(fmt::format("format {} is newer than this version understands (1)", value));
      }
    }
    return problem("format must be 1");
  }

  // The pointer leads into the tree and is valid as long as the tree is. An empty text passes
  // here; for `id` the pattern check refuses it.
  Result<const std::string*> required_string(std::string_view key) const {
    const JsoncNode* node = present(root, key);
    if (node == nullptr)
      return problem(fmt::format("'{}' is required", key));
    if (node->as_string() == nullptr)
      return problem(fmt::format("'{}' must be a string", key));
    return node->as_string();
  }

  Result<void> identity() const {
    const std::string* id = QUOL_TRY(required_string("id"));
    if (!is_strict_mod_id(*id))
      return problem(fmt::format("id '{}' must match {}", *id, kModIdPattern));
    const std::string* version = QUOL_TRY(required_string("version"));
    if (!semver::parse_version(*version))
      return problem(fmt::format("version '{}' is not a semantic version (e.g. 1.2.0)", *version));
    for (std::string_view key : {"$schema", "name", "description", "license", "url"}) {
      const JsoncNode* node = present(root, key);
      if (node != nullptr && node->as_string() == nullptr)
        return problem(fmt::format("'{}' must be a string", key));
    }
    // A single string passes without a look at its content. In the array form an empty entry is
    // refused, while an empty array passes because `all_of` is true for no items.
    if (const JsoncNode* authors = present(root, "authors"); authors && !authors->as_string()) {
      const auto* items = authors->as_array();
      const bool names = items != nullptr && std::all_of(items->begin(), items->end(), [](const auto& item) {
        const std::string* name = item.node.as_string();
        return name != nullptr && !name->empty();
      });
      if (!names)
        return problem("'authors' must be a string or an array of non-empty strings");
    }
    return {};
  }

  Result<void> sides() const {
    if (const JsoncNode* side = present(root, "side"); side && !is_one_of(*side, {"server", "client", "both"}))
      return problem(fmt::format("side {} must be server, client or both", source(*side)));
    if (const JsoncNode* clients = present(root, "clients"); clients && !is_one_of(*clients, {"none", "quol", "mod"}))
      return problem(fmt::format("clients {} must be none, quol or mod", source(*clients)));
    return {};
  }

  Result<void> dlls() const {
    const JsoncNode* node = present(root, "dlls");
    if (node == nullptr)
      return problem("'dlls' is required (the DLLs to load, e.g. [\"my-mod.dll\"])");
    const auto* items = node->as_array();
    constexpr std::string_view kNotList = "'dlls' must be a non-empty array of DLL paths";
    if (items == nullptr || items->empty())
      return problem(std::string(kNotList));
    // The search for a repeat covers the entries before `it`, which this loop has already found to
    // be strings, so its dereference cannot meet null. In `["a.dll", "b.dll", "a.dll"]` the third
    // entry is compared with the first two and refused.
    for (auto it = items->begin(); it != items->end(); ++it) {
      const std::string* path = it->node.as_string();
      if (path == nullptr)
        return problem(std::string(kNotList));
      if (!is_dll_path(*path))
        return problem(fmt::format(
            "dlls: '{}' must be a relative path of a .dll in the mod folder ('/' separators, no '..')",
            *path));
      const bool repeated = std::any_of(items->begin(), it, [&](const auto& earlier) {
        return *earlier.node.as_string() == *path;
      });
      if (repeated)
        return problem(fmt::format("dlls: '{}' is listed twice", *path));
    }
    return {};
  }

  Result<void> entry() const {
    const JsoncNode* phase = present(root, "phase");
    if (phase && !is_one_of(*phase, {"dllmain", "early", "boot", "world"}))
      return problem(fmt::format("phase {} must be early, boot, world or dllmain", source(*phase)));
    const JsoncNode* init = present(root, "init");
    if (init == nullptr)
      return {};
    if (init->as_string() == nullptr || !is_export_name(*init->as_string()))
      return problem(
          fmt::format("init {} must be the name of an export of dlls[0] (or null)", source(*init)));
    // Reached with a valid `init` in hand, so the two keys contradict each other. An absent
    // `phase` raises no conflict.
    if (phase && is_one_of(*phase, {"dllmain"}))
      return problem("init must be null for phase dllmain (the proxy only loads the DLL)");
    return {};
  }

  // A list of distinct mod ids under `key`; `node` is its value, absent or null passing.
  Result<void> id_list(std::string_view key, const JsoncNode* node) const {
    if (node == nullptr)
      return {};
    const auto* items = node->as_array();
    if (items == nullptr)
      return problem(fmt::format("'{}' must be an array of mod ids", key));
    // The string test has to stay ahead of the search for a repeat, which dereferences the earlier
    // entries unchecked.
    for (auto it = items->begin(); it != items->end(); ++it) {
      const std::string* id = it->node.as_string();
      if (id == nullptr)
        return problem(fmt::format("'{}' must be an array of mod ids", key));
      if (!is_strict_mod_id(*id))
        return problem(fmt::format("{}: '{}' is not a valid mod id", key, *id));
      const bool repeated = std::any_of(items->begin(), it, [&](const auto& earlier) {
        return *earlier.node.as_string() == *id;
      });
      if (repeated)
        return problem(fmt::format("{}: '{}' is listed twice", key, *id));
    }
    return {};
  }

  Result<void> relations() const {
    for (std::string_view key : {"after", "before", "requires"})
      QUOL_TRY(id_list(key, present(root, key)));
    const JsoncNode* node = present(root, "incompatible");
    if (node == nullptr)
      return {};
    // The object form checks its keys as ids and its values as ranges, and does not look for
    // repeated keys. The array form goes through `id_list`, which refuses a repeat.
    if (const auto* members = node->as_object()) {
      for (const jsonc::JsoncMember& m : *members) {
        if (!is_strict_mod_id(m.key))
          return problem(fmt::format("incompatible: '{}' is not a valid mod id", m.key));
        const std::string* range = m.node.as_string();
        if (range == nullptr)
          return problem(fmt::format("incompatible.{} must be a range", m.key));
        if (auto parsed = semver::parse_range(*range); !parsed)
          return problem(fmt::format("incompatible '{}': {}", m.key, parsed.error()));
      }
      return {};
    }
    if (node->kind() == NodeKind::Array)
      return id_list("incompatible", node);
    return problem("incompatible must be an array of ids or an object (id -> range)");
  }

  Result<void> rest() const {
    // Looked up without `present`, so an explicit null is refused here, whereas a null `quol` or
    // `builds` below counts as absent.
    if (const JsoncNode* enabled = jsonc::object_get(root, "enabled"); enabled && !enabled->as_bool())
      return problem("enabled must be true or false");
    if (const JsoncNode* quol = present(root, "quol")) {
      const std::string* range = quol->as_string();
      if (range == nullptr)
        return problem("'quol' must be a version range string");
      if (auto parsed = semver::parse_range(*range); !parsed)
        return problem(fmt::format("quol: {}", parsed.error()));
    }
    if (const JsoncNode* builds = present(root, "builds")) {
      const auto* items = builds->as_array();
      if (items == nullptr || !std::all_of(items->begin(), items->end(),
                                           [](const auto& item) { return is_build_digest(item.node); }))
        return problem("builds must be an array of lower-case sha256 hex strings");
    }
    return {};
  }
};

}  // namespace

Result<NativeManifest> check_native_manifest(std::string_view text) {
  auto root = jsonc::parse_text(text);
  if (!root) {
    return std::unexpected(util::error_new(
        ErrorCode::Parse,
        fmt::format("{}: not valid JSON ({})", kNativeManifestFile, jsonc::to_string(root.error()))));
  }
  if (root->kind() != NodeKind::Object)
    return problem("the file must contain one JSON object");
  // The order of the calls decides which of several problems is reported. `format` runs first, so
  // a manifest of a newer format is called newer before its other keys are judged by the rules of
  // format 1.
  const Checker check{*root, text};
  QUOL_TRY(check.format());
  QUOL_TRY(check.identity());
  QUOL_TRY(check.sides());
  QUOL_TRY(check.dlls());
  QUOL_TRY(check.entry());
  QUOL_TRY(check.relations());
  QUOL_TRY(check.rest());
  // A failure of the record layer keeps its message but is given the code and file name prefix of
  // the checks' own problems.
  Result<NativeManifest> record = json::from_value<NativeManifest>(jsonc::to_value(*root));
  if (!record)
    return problem(std::move(record.error().message));
  return record;
}

Result<NativeManifest> read_native_manifest(const std::filesystem::path& folder) {
  std::string text = QUOL_TRY(read_text_file(folder / kNativeManifestFile));
  return check_native_manifest(text);
}

}  // namespace quol::manifest
