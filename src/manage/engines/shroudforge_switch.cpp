/*
 * Turns a ShroudForge package on or off by editing the text of its extended.mod.json, and explains
 * why a package stays off on a side. set_package_enabled gets the new text from
 * package_switch_text, which validates the package, takes the current or a fresh text, adds
 * decimal points and sets the switch. write_settings_file then tests that text and replaces the
 * file, and the package is validated once more for the caller. No state is kept between calls; the
 * folder is read again for each switch.
 */
#include "manage/engines/shroudforge_switch.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "manage/formats/json_read.hpp"
#include "manage/formats/jsonc.hpp"
#include "manage/foundation/atomic_file.hpp"

namespace quol::shroudforge {

namespace {

// Whether a node is a number literal written as a whole number that fits 64 signed bits.
bool is_integer_literal(const jsonc::JsoncNode& node) {
  const jsonc::JsoncNumber* number = node.as_number();
  // The spelling decides first: 5.0 and 5e3 are whole in value but already carry a point or an
  // exponent, so they do not count.
  if (number == nullptr || number->text.find_first_of(".eE") != std::string::npos)
    return false;
  // A text that does not parse becomes 0.5, which is no integer, so the failure ends as false.
  return is_i64_integer(json::parse(number->text).value_or(json::Value(0.5)));
}

bool has(const std::vector<std::string>& list, std::string_view item) {
  return std::ranges::find(list, item) != list.end();
}

}  // namespace

std::string created_extended_mod_json(bool enabled) {
  // Doubled braces are fmt's escape for single ones; only the two {} fields are filled in.
  return fmt::format(
      "{{\n"
      "  \"$schema\": \"{}\",\n"
      "  \"enabled\": {},\n"
      "  \"launcher\": \"EML\",\n"
      "  \"schemaVersion\": 1,\n"
      "  \"settings\": {{}},\n"
      "  \"targets\": [\n"
      "    \"client\",\n"
      "    \"server\"\n"
      "  ]\n"
      "}}\n",
      kExtendedModSchemaUrl, enabled ? "true" : "false");
}

bool is_valid_package_id(std::string_view id) {
  // Spelled-out ranges keep the test independent of the locale and refuse the bytes of non-ASCII
  // characters.
  return !id.empty() && id.size() <= 80 && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

Result<std::string> extended_mod_json_text(const ShroudForgePackage& package) {
  const std::filesystem::path file = package.path / "extended.mod.json";
  // A file that is there but cannot be read strictly is an error; it is not replaced by a fresh
  // text.
  if (is_package_file(file)) {
    auto document = QUOL_TRY(read_package_json(file, Strictness::Strict));
    return std::move(document.text);
  }
  return created_extended_mod_json(package.enabled);
}

Result<std::string> append_decimal_points(std::string_view text,
                                          const std::vector<ShroudForgeSetting>& settings) {
  const auto root = jsonc::parse_text(text);
  if (!root)
    return std::unexpected(
        util::error_from_parse(fmt::format("not valid JSON ({})", jsonc::to_string(root.error()))));
  const jsonc::JsoncNode* object = jsonc::object_get(*root, "settings");
  if (object == nullptr || object->as_object() == nullptr)
    return std::string(text);
  std::map<std::string_view, const jsonc::JsoncNode*> by_key;
  // The map holds views and pointers into root, so root must outlive it. A key written twice keeps
  // its last member.
  for (const jsonc::JsoncMember& member : *object->as_object())
    by_key[member.key] = &member.node;

  std::vector<std::size_t> offsets;
  for (const ShroudForgeSetting& setting : settings) {
    if (setting_type(setting.value) != SettingType::Number)
      continue;
    const auto found = by_key.find(setting.key);
    if (found == by_key.end())
      continue;
    const jsonc::JsoncNode* node = found->second;
    // The long form is an object with the value under "value"; a setting whose node lacks that is
    // left alone.
    if (!setting.short_form) {
      node = node->as_object() != nullptr ? jsonc::object_get(*node, "value") : nullptr;
      if (node == nullptr)
        continue;
    }
    std::vector<const jsonc::JsoncNode*> candidates;
    if (const auto* items = node->as_array()) {
      for (const jsonc::JsoncItem& item : *items)
        candidates.push_back(&item.node);
    } else {
      candidates.push_back(node);
    }
    // The first element speaks for the whole list: [1, 2.5] becomes [1.0, 2.5], while [1.5, 2]
    // stays as it is.
    if (candidates.empty() || !is_integer_literal(*candidates.front()))
      continue;
    for (const jsonc::JsoncNode* candidate : candidates) {
      if (is_integer_literal(*candidate))
        offsets.push_back(candidate->end);
    }
  }
  // Settings may come in another order than the file has them, hence the sort. Inserting from the
  // back keeps the smaller offsets valid: in [1, 2] the ends are 2 and 5, the insert at 5 gives
  // [1, 2.0], and offset 2 still points just behind the 1.
  std::ranges::sort(offsets);
  std::string out(text);
  for (auto it = offsets.rbegin(); it != offsets.rend(); ++it)
    out.insert(*it, ".0");
  return out;
}

Result<void> write_settings_file(const std::filesystem::path& folder, std::string_view text) {
  if (auto strict = json::parse(text); !strict)
    return std::unexpected(util::invalid_argument(fmt::format(
        "ShroudForge would refuse the edit: strict JSON is required: {}", strict.error().message)));
  if (text.size() > kMaxPackageFileBytes)
    return std::unexpected(util::invalid_argument("the settings file would be larger than 2 MiB"));
  // Validation runs with the new text in place of the one on disk, so it must come before the
  // write.
  QUOL_TRY(validate_package_with_extended(folder, text));
  return util::write_file_atomic_unique(folder / "extended.mod.json", text);
}

Result<std::optional<std::string>> package_switch_text(const std::filesystem::path& folder,
                                                       bool enabled) {
  const ShroudForgePackage package = QUOL_TRY(validate_package(folder));
  // A package without the file gets one even when it is already off and asked to be off, and
  // pending widening alone is enough reason to write.
  if (package.has_extended_mod_json && package.enabled == enabled &&
      package.widened_settings.empty())
    return std::nullopt;
  std::string text = QUOL_TRY(extended_mod_json_text(package));
  text = QUOL_TRY(append_decimal_points(text, package.settings));
  const jsonc::JsonPathStep path[] = {jsonc::JsonPathStep::of_key("enabled")};
  return QUOL_TRY(jsonc::set_value_at_path(text, path, json::Value(enabled)));
}

Result<ShroudForgePackage> set_package_enabled(const std::filesystem::path& folder, bool enabled) {
  if (const std::optional<std::string> text = QUOL_TRY(package_switch_text(folder, enabled)))
    QUOL_TRY(write_settings_file(folder, *text));
  // Validating again makes the result show what the folder now holds, also when nothing was
  // written.
  return validate_package(folder);
}

std::optional<PackageOffReason> why_package_off(const std::filesystem::path& folder, Side side) {
  using Case = PackageOffReason::Case;
  const auto package = validate_package(folder);
  if (!package)
    return PackageOffReason{Case::Refused, package.error().message};
  if (!package->enabled) {
    return PackageOffReason{
        Case::SwitchedOff,
        package->has_extended_mod_json
            ? "its extended.mod.json, the file that holds ShroudForge's switch, says enabled: false"
            : "it has no extended.mod.json, the file that holds ShroudForge's switch (ShroudForge "
              "keeps a package off until its switch is on)"};
  }
  const bool client = has(package->targets, "client");
  const bool server = has(package->targets, "server");
  // The two sides are not tested alike: with neither name in the targets, Client gets no reason
  // while Server gets OtherSideOnly.
  if (side == Side::Client && server && !client)
    return PackageOffReason{Case::OtherSideOnly, "its extended.mod.json targets the server only"};
  if (side == Side::Server && !server)
    return PackageOffReason{Case::OtherSideOnly, "its extended.mod.json targets the client only"};
  return std::nullopt;
}

}  // namespace quol::shroudforge
