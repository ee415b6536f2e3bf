/*
 * Reads a mod manifest into a `ModManifest` in one pass over the parsed tree, checking each value
 * as it is stored. `check_tree` drives the work: small readers fetch strings and lists, larger
 * ones handle members with several JSON shapes, and the first problem ends the read with a Schema
 * error. Milder findings, an unknown key or an unusable build record, become notes in the result.
 * The id is settled early because the dependency, load order and incompatibility checks compare
 * against it. The two id tests are also open to other modules; the native manifest uses the strict
 * one.
 */
#include "manage/mods/quol_manifest.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "host/unicode.hpp"
#include "manage/formats/jsonc.hpp"
#include "manage/formats/semver.hpp"
#include "manage/foundation/shown_text.hpp"
#include "manage/mods/text_file.hpp"

namespace quol::manifest {

namespace {

using jsonc::JsoncNode;
using jsonc::NodeKind;

// Serves the unknown-key notes alone, so a key read below but absent here would still be noted as
// ignored. The array size must match the list: a larger one would pad it with empty names.
constexpr std::array<std::string_view, 23> kKnownKeys = {
    "$schema",    "id",           "name",      "version",      "apiVersion",   "description",
    "authors",    "author",       "license",   "url",          "side",         "clients",
    "entryAssembly", "entryType", "exports",   "loadBefore",   "loadAfter",    "dependencies",
    "incompatible", "features",   "tests",     "advanced",     "quolBuild"};

// Refused as a mod's own id; the dependency, load order and incompatibility lists are not compared
// with these.
constexpr std::array<std::string_view, 6> kReservedIds = {"quol",     "game",       "native",
                                                          "quol.api", "enshrouded", "permissions"};

std::unexpected<Error> problem(std::string message) {
  return std::unexpected(
      util::error_new(ErrorCode::Schema, fmt::format("{}: {}", kModManifestFile, message)));
}

// The member's value; null counts as absent.
const JsoncNode* present(const JsoncNode& root, std::string_view key) {
  const JsoncNode* node = jsonc::object_get(root, key);
  return node != nullptr && node->kind() != NodeKind::Null ? node : nullptr;
}

// Has three outcomes: an error for a value of another type, an empty optional for an absent or
// null key, and the text otherwise. An empty string counts as a text, not as absent.
Result<std::optional<std::string>> string_key(const JsoncNode& root, std::string_view key) {
  const JsoncNode* node = present(root, key);
  if (node == nullptr)
    return std::optional<std::string>();
  const std::string* text = node->as_string();
  if (text == nullptr)
    return problem(fmt::format("'{}' must be a string", key));
  return std::optional<std::string>(*text);
}

// `when_absent` is the whole message, which lets a caller explain what the key is for. A value of
// the wrong type keeps the error of `string_key`.
Result<std::string> required_string(const JsoncNode& root, std::string_view key,
                                     std::string_view when_absent) {
  std::optional<std::string> text = QUOL_TRY(string_key(root, key));
  if (!text)
    return problem(std::string(when_absent));
  return std::move(*text);
}

// Trimming serves the test alone; `text_list` stores an accepted entry with its surrounding
// spaces.
bool is_blank(std::string_view text) {
  return host::unicode::trim(text).empty();
}

// Whether a bare string may stand in for a list of one. `authors` accepts it; the other lists
// refuse it.
enum class SingleString { Refused, Accepted };

// A list of non-blank strings; absent or null is the empty list.
Result<std::vector<std::string>> text_list(const JsoncNode& root, std::string_view key,
                                           SingleString single = SingleString::Refused) {
  std::vector<std::string> out;
  const JsoncNode* node = present(root, key);
  if (node == nullptr)
    return out;
  if (const std::string* text = node->as_string(); text && single == SingleString::Accepted) {
    out.push_back(*text);
    return out;
  }
  const auto* items = node->as_array();
  if (items == nullptr)
    return problem(fmt::format("'{}' must be an array of strings", key));
  out.reserve(items->size());
  for (const jsonc::JsoncItem& item : *items) {
    const std::string* text = item.node.as_string();
    if (text == nullptr || is_blank(*text))
      return problem(fmt::format("'{}' must be an array of non-empty strings", key));
    out.push_back(*text);
  }
  return out;
}

// Refusing both slashes and the colon leaves a bare file name, without folder or drive. `a.dll`
// has the least length that passes.
bool is_dll_file_name(std::string_view name) {
  return name.size() >= 5 && ends_with_dll(name) &&
         name.find_first_of("/\\:") == std::string_view::npos;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

Result<void> check_range(std::string_view range, std::string_view label) {
  auto parsed = semver::parse_range(range);
  if (!parsed)
    return problem(fmt::format("{}: {}", label, parsed.error()));
  return {};
}

// Works in two steps: both JSON shapes are first brought to (id, value) pairs, then one loop
// checks the pairs, so the rules are the same for either shape. The pairs hold views and pointers
// into the tree, which must stay alive and unchanged meanwhile; the ids are copied into the
// result.
Result<std::vector<ModDependency>> read_dependencies(const JsoncNode& root, std::string_view own) {
  std::vector<ModDependency> out;
  const JsoncNode* node = present(root, "dependencies");
  if (node == nullptr)
    return out;
  // The (id, value) pairs in file order; in the array form the value is the entry itself.
  std::vector<std::pair<std::string_view, const JsoncNode*>> entries;
  if (const auto* members = node->as_object()) {
    for (const jsonc::JsoncMember& m : *members)
      entries.emplace_back(m.key, &m.node);
  } else if (const auto* items = node->as_array()) {
    for (const jsonc::JsoncItem& item : *items) {
      const JsoncNode* id = jsonc::object_get(item.node, "id");
      if (id == nullptr || id->as_string() == nullptr)
        return problem("dependencies: each entry needs a string 'id'");
      entries.emplace_back(*id->as_string(), &item.node);
    }
  } else {
    return problem("dependencies must be an object (id -> range) or an array");
  }
  for (const auto& [id, value] : entries) {
    if (!is_valid_mod_id(id))
      return problem(fmt::format("dependencies: '{}' is not a valid mod id", id));
    if (id == own)
      return problem("a mod cannot depend on itself");
    if (std::any_of(out.begin(), out.end(), [&](const ModDependency& d) { return d.id == id; }))
      return problem(fmt::format("dependencies: '{}' is listed twice", id));
    // Starts as a required dependency on any version. `{"id": "a", "optional": true}` keeps the
    // range `*` and sets the flag. A `version` that is not a string also leaves `*`, but an
    // `optional` that is not a boolean, null included, is an error.
    ModDependency dependency{std::string(id), "*", false};
    std::string_view range = "*";
    if (const std::string* text = value->as_string()) {
      range = *text;
    } else if (value->kind() == NodeKind::Object) {
      const JsoncNode* version = jsonc::object_get(*value, "version");
      if (version != nullptr && version->as_string() != nullptr)
        range = *version->as_string();
      if (const JsoncNode* optional = jsonc::object_get(*value, "optional")) {
        if (optional->as_bool() == nullptr)
          return problem(fmt::format("dependencies.{}.optional must be true or false", id));
        dependency.optional = *optional->as_bool();
      }
    } else {
      return problem(fmt::format("dependencies.{} must be a version range string or an object", id));
    }
    // A blank range means any version: `"  "` trims to nothing and is stored as `*`. The trimmed
    // text is what gets checked and stored.
    range = host::unicode::trim(range);
    dependency.range = range.empty() ? "*" : std::string(range);
    QUOL_TRY(check_range(dependency.range, fmt::format("dependency '{}'", id)));
    out.push_back(std::move(dependency));
  }
  return out;
}

Result<std::vector<ModIncompatibility>> read_incompatible(const JsoncNode& root,
                                                          std::string_view own) {
  std::vector<ModIncompatibility> out;
  const JsoncNode* node = present(root, "incompatible");
  if (node == nullptr)
    return out;
  if (const auto* members = node->as_object()) {
    for (const jsonc::JsoncMember& m : *members) {
      const std::string* range = m.node.as_string();
      if (range == nullptr)
        return problem(fmt::format("incompatible.{} must be a range", m.key));
      out.push_back({m.key, *range});
    }
  } else if (const auto* items = node->as_array()) {
    for (const jsonc::JsoncItem& item : *items) {
      const std::string* id = item.node.as_string();
      if (id == nullptr)
        return problem("incompatible: entries must be mod ids");
      out.push_back({*id, "*"});
    }
  } else {
    return problem("incompatible must be an array of ids or an object (id -> range)");
  }
  // Runs after the whole list is collected, so a wrongly typed entry anywhere is reported before a
  // bad id. Unlike a dependency's range, the range here is neither trimmed nor replaced when
  // blank, and a repeated id is not refused.
  for (const ModIncompatibility& entry : out) {
    if (!is_valid_mod_id(entry.id))
      return problem(fmt::format("incompatible: '{}' is not a valid mod id", entry.id));
    if (entry.id == own)
      return problem("a mod cannot be incompatible with itself");
    QUOL_TRY(check_range(entry.range, fmt::format("incompatible '{}'", entry.id)));
  }
  return out;
}

Result<std::optional<ModTests>> read_tests(const JsoncNode& root) {
  const JsoncNode* node = present(root, "tests");
  if (node == nullptr)
    return std::optional<ModTests>();
  // A plain boolean sets `auto_run` and leaves the filter empty and the timeout 0. `false` still
  // yields a record, which differs from the empty optional of an absent key.
  if (const bool* flag = node->as_bool())
    return std::optional<ModTests>(ModTests{std::nullopt, 0, *flag});
  if (node->kind() != NodeKind::Object)
    return problem("tests must be true/false or an object");
  ModTests tests;
  // In the object form a member of the wrong type is skipped and its default stays; a timeout
  // given as a number is held to stricter rules.
  if (const JsoncNode* auto_run = jsonc::object_get(*node, "autoRun"); auto_run && auto_run->as_bool())
    tests.auto_run = *auto_run->as_bool();
  if (const JsoncNode* filter = jsonc::object_get(*node, "filter"); filter && filter->as_string())
    tests.filter = *filter->as_string();
  if (const JsoncNode* timeout = jsonc::object_get(*node, "timeoutSeconds");
      timeout && timeout->as_number()) {
    // The number must be used up to its last character: `30` passes, `30.5` stops at the dot and
    // is refused, and `3000000000` does not fit 32 bits. `-5` parses and needs the separate test
    // for negative values.
    const std::string& digits = timeout->as_number()->text;
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size())
      return problem("tests.timeoutSeconds must be a whole number (32-bit)");
    if (value < 0)
      return problem("tests.timeoutSeconds must be >= 0");
    tests.timeout_seconds = value;
  }
  return std::optional<ModTests>(std::move(tests));
}

// The build record, or none when the value does not give one (the caller notes that).
std::optional<QuolBuild> read_quol_build(const JsoncNode& node) {
  // A `created` that is not a string is treated as absent, while a missing or wrongly typed
  // `version` makes the whole record unusable.
  const JsoncNode* version = jsonc::object_get(node, "version");
  if (node.kind() != NodeKind::Object || version == nullptr || version->as_string() == nullptr)
    return std::nullopt;
  std::optional<std::string_view> created;
  if (const JsoncNode* time = jsonc::object_get(node, "created"); time && time->as_string())
    created = *time->as_string();
  return parse_build_version(*version->as_string(), created);
}

// The order of the steps is part of the behaviour, since it decides which of several problems is
// reported. A problem also drops the notes gathered so far, as they travel in the manifest.
Result<ModManifest> check_tree(const JsoncNode& root) {
  if (root.kind() != NodeKind::Object)
    return problem("the file must contain one JSON object");
  ModManifest m;
  for (const jsonc::JsoncMember& member : *root.as_object()) {
    if (std::find(kKnownKeys.begin(), kKnownKeys.end(), member.key) == kKnownKeys.end())
      m.notes.push_back(fmt::format("unknown key '{}' (ignored)", member.key));
  }

  m.id = QUOL_TRY(required_string(root, "id", "'id' is required"));
  if (!is_valid_mod_id(m.id))
    return problem(fmt::format("id '{}' must match {}", m.id, kModIdPattern));
  if (std::find(kReservedIds.begin(), kReservedIds.end(), m.id) != kReservedIds.end())
    return problem(fmt::format("id '{}' is reserved", m.id));

  m.version = QUOL_TRY(required_string(root, "version", "'version' is required"));
  const std::optional<semver::Version> version = semver::parse_version(m.version);
  if (!version)
    return problem(fmt::format("version '{}' is not a semantic version (e.g. 1.2.0)",
                               util::without_control_characters(m.version)));

  m.api_version = QUOL_TRY(required_string(
      root, "apiVersion",
      "'apiVersion' is required (the Quol API version the mod was built for, e.g. \"0.2\")"));
  // A plain version is enough; text that does not parse as one gets a second chance as a range,
  // and the error then describes the range.
  if (!semver::parse_version(m.api_version))
    QUOL_TRY(check_range(m.api_version, "apiVersion"));

  if (auto entry = QUOL_TRY(string_key(root, "entryAssembly"))) {
    if (!is_dll_file_name(*entry))
      return problem(fmt::format("entryAssembly '{}' must be a .dll file name in the mod folder",
                                 *entry));
    m.entry_assembly = std::move(*entry);
  }

  if (auto side = QUOL_TRY(string_key(root, "side"))) {
    auto parsed = json::enum_from_name<Side>(*side);
    if (!parsed)
      return problem(fmt::format("side '{}' must be server, client or both", *side));
    m.side = *parsed;
  }
  // The default depends on the side, so `side` must be settled first: a server mod gets `None`,
  // the other sides get `Mod`. An explicit `clients` then replaces it.
  m.clients = m.side == Side::Server ? Clients::None : Clients::Mod;
  if (auto clients = QUOL_TRY(string_key(root, "clients"))) {
    auto parsed = json::enum_from_name<Clients>(*clients);
    if (!parsed)
      return problem(fmt::format("clients '{}' must be none, quol or mod", *clients));
    m.clients = *parsed;
  }

  m.authors = QUOL_TRY(text_list(root, "authors", SingleString::Accepted));
  // `author` is a fallback: with `"authors": []` and `"author": "x"` the result is one entry, `x`.
  // When `authors` names somebody, `author` is not looked at, not even for its type.
  if (m.authors.empty()) {
    if (auto author = QUOL_TRY(string_key(root, "author")))
      m.authors.push_back(std::move(*author));
  }

  m.dependencies = QUOL_TRY(read_dependencies(root, m.id));

  m.exports = QUOL_TRY(text_list(root, "exports"));
  for (const std::string& name : m.exports) {
    if (!is_dll_file_name(name))
      return problem(fmt::format("exports: '{}' must be a .dll file name in the mod folder", name));
  }

  // The pairs carry pointers to the manifest's two lists, so the loop fills them in place. Both
  // must be filled before the checks across them below.
  for (auto [key, list] : {std::pair{"loadBefore", &m.load_before},
                           std::pair{"loadAfter", &m.load_after}}) {
    *list = QUOL_TRY(text_list(root, key));
    for (const std::string& id : *list) {
      if (!is_valid_mod_id(id))
        return problem(fmt::format("{}: '{}' is not a valid mod id", key, id));
    }
  }
  if (contains(m.load_before, m.id) || contains(m.load_after, m.id))
    return problem("loadBefore/loadAfter must not name the mod itself");
  // An id in both lists would ask for two opposite orders, so the manifest is refused.
  for (const std::string& id : m.load_before) {
    if (contains(m.load_after, id))
      return problem(fmt::format("'{}' is in both loadBefore and loadAfter", id));
  }

  std::optional<std::string> build_note;
  // An unusable build record costs a note, not the manifest: `quol_build` stays empty and reading
  // goes on.
  if (const JsoncNode* build = present(root, "quolBuild")) {
    m.quol_build = read_quol_build(*build);
    if (!m.quol_build) {
      build_note =
          "quolBuild must be {\"version\": \"<semver>+<build>\", \"created\": \"<UTC time>\"} "
          "(ignored)";
    }
  }

  // Looked up without `present`, so an explicit null is an error here.
  if (const JsoncNode* advanced = jsonc::object_get(root, "advanced")) {
    if (advanced->as_bool() == nullptr)
      return problem("advanced must be true or false");
    m.advanced = *advanced->as_bool();
  }

  std::optional<std::string> name = QUOL_TRY(string_key(root, "name"));
  // An absent or null name falls back to the id; an empty string is kept as the name.
  m.name = name ? std::move(*name) : m.id;
  m.entry_type = QUOL_TRY(string_key(root, "entryType"));
  m.description = QUOL_TRY(string_key(root, "description")).value_or("");
  m.license = QUOL_TRY(string_key(root, "license"));
  m.url = QUOL_TRY(string_key(root, "url"));

  m.incompatible = QUOL_TRY(read_incompatible(root, m.id));
  m.features = QUOL_TRY(text_list(root, "features"));
  m.tests = QUOL_TRY(read_tests(root));

  // Written from the version parsed near the start, while `m.version` keeps the text of the file.
  m.normalized_version = semver::fmt_version(*version);
  if (build_note)
    m.notes.push_back(std::move(*build_note));
  return m;
}

}  // namespace

// Takes 1 to 64 ASCII characters, the first a lower-case letter or digit: `a.b-1` passes, `-a` and
// `Ab` do not.
bool is_strict_mod_id(std::string_view id) {
  if (id.empty() || id.size() > 64)
    return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(id.front()))
    return false;
  return std::all_of(id.begin() + 1, id.end(), [&](char c) {
    return lower_or_digit(c) || c == '.' || c == '_' || c == '-';
  });
}

// Allows one newline at the end, which does not count towards the 64 characters: `a\n` passes,
// `a\n\n` and a lone newline do not. The text itself is not changed, so a caller that stores the
// id keeps the newline, and `a\n` does not equal `a` in the comparisons above.
bool is_valid_mod_id(std::string_view id) {
  if (id.ends_with('\n'))
    id.remove_suffix(1);
  return is_strict_mod_id(id);
}

Result<ModManifest> check_mod_manifest(std::string_view text) {
  auto root = jsonc::parse_text(text);
  // Text that is not JSON gets the code Parse, which tells it apart from the Schema problems of a
  // readable tree.
  if (!root) {
    return std::unexpected(util::error_new(
        ErrorCode::Parse,
        fmt::format("{}: not valid JSON ({})", kModManifestFile, jsonc::to_string(root.error()))));
  }
  return check_tree(*root);
}

Result<ModManifest> read_mod_manifest(const std::filesystem::path& folder) {
  std::string text = QUOL_TRY(read_text_file(folder / kModManifestFile));
  return check_mod_manifest(text);
}

}  // namespace quol::manifest
