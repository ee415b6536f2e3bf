/*
 * Checks a new value for a ShroudForge setting, turns it into JSON text and puts that text into
 * the package's extended.mod.json. apply_profile_settings drives it: it validates the package,
 * finds the setting, runs check_setting_value, takes the text with its decimal points from the
 * switch module, replaces the value's span with the output of render_setting_value and hands the
 * result to write_settings_file. The check must come before the rendering, which does not judge
 * the value itself. Option and shortcut rules are separate functions that the check calls, and
 * none of them keeps state between calls.
 */
#include "manage/engines/shroudforge_values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "host/unicode.hpp"
#include "manage/engines/shroudforge_switch.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/formats/json_write.hpp"
#include "manage/formats/jsonc.hpp"

namespace quol::shroudforge {

namespace {

// An exclusive bound below 2^53: under it a double holds every whole number exactly, and the cast
// to a 64-bit integer is well defined.
constexpr double kWholeLimit = 9e15;

// The value must be a number: the last line dereferences as_i64 without a test. Integers beyond
// 2^53 may be rounded.
double to_double(const json::Value& value) {
  if (const auto* d = value.as_double())
    return *d;
  if (const auto* u = value.as_u64())
    return static_cast<double>(*u);
  return static_cast<double>(*value.as_i64());
}

std::string_view kind_name(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::Null:
      return "null";
    case json::Kind::Bool:
      return "boolean";
    case json::Kind::Int:
    case json::Kind::UInt:
    case json::Kind::Double:
      return "number";
    case json::Kind::String:
      return "string";
    case json::Kind::Array:
      return "list";
    case json::Kind::Object:
      break;
  }
  return "object";
}

// A double as a plain decimal: no exponent, no fraction when whole.
std::string plain_decimal(double value) {
  // The longest fixed form of a double needs fewer than 330 characters, sign included, so the
  // buffer holds it.
  char buffer[400];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buffer, end) : fmt::format("{}", value);
}

Error value_error(std::string message) {
  return util::invalid_argument(std::move(message));
}

bool is_scalar(const json::Value& value) {
  return value.kind() != json::Kind::Array && value.kind() != json::Kind::Object;
}

std::string render_single(SettingType type, const json::Value& value) {
  // Number settings are written as doubles even when the caller passes an integer, so 5 becomes
  // 5.0 and keeps the setting's type.
  if (value.is_number() && type == SettingType::Number)
    return json::format_double(to_double(value));
  // The reverse case: 5.0 for an integer setting is written as 5. The limit is tested before the
  // cast, and a double that fails a test here is formatted as it is.
  if (const double* d = value.as_double(); d != nullptr && type == SettingType::Integer &&
                                           std::trunc(*d) == *d && std::fabs(*d) < kWholeLimit)
    return fmt::format("{}", static_cast<std::int64_t>(*d));
  return jsonc::format_value(value, "");
}

// One "|" piece of a shortcut; `keyboard_seen` and `mouse_seen` carry what earlier pieces were.
bool is_shortcut(std::string_view piece, bool& keyboard_seen, bool& mouse_seen) {
  // Splits at each '+': the last part is the key and those before it are modifiers, so Ctrl+SDL:66
  // gives "Ctrl" and "SDL:66".
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (true) {
    const std::size_t plus = piece.find('+', pos);
    parts.push_back(piece.substr(pos, plus == std::string_view::npos ? plus : plus - pos));
    if (plus == std::string_view::npos)
      break;
    pos = plus + 1;
  }
  const std::string_view key = parts.back();
  const std::size_t colon = key.find(':');
  if (colon == std::string_view::npos)
    return false;
  const std::string_view prefix = key.substr(0, colon);
  const std::string_view digits = key.substr(colon + 1);
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Formatting the number again and comparing refuses leading zeros: "066" parses to 66, which
  // does not spell "066". That leaves one spelling for each number.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      number > 65535 || fmt::format("{}", number) != digits)
    return false;

  static constexpr std::string_view kModifiers[] = {"Ctrl", "Alt", "Shift", "Meta"};
  int own_modifier = -1;
  if (prefix == "SDL") {
    // At most one SDL piece is allowed and it must come before the mouse piece: SDL:66|Mouse:4
    // passes, Mouse:4|SDL:66 does not.
    if (number < 1 || number > 511 || keyboard_seen || mouse_seen)
      return false;
    keyboard_seen = true;
    // These codes are the modifier keys themselves, left ones first, then right ones. SDL:229
    // gives (229 - 224) % 4 = 1, so kOwn yields 2, Shift in kModifiers, and Shift+SDL:229 is
    // refused below as naming the same modifier twice.
    if (number >= 224 && number <= 231) {
      static constexpr int kOwn[] = {0, 2, 1, 3};  // Ctrl, Shift, Alt, Meta
      own_modifier = kOwn[(number - 224) % 4];
    }
  } else if (prefix == "Mouse") {
    if (number < 1 || number > 32 || mouse_seen)
      return false;
    mouse_seen = true;
  } else {
    return false;
  }
  // Indexes into kModifiers must strictly rise, which rules out repeats and other orders:
  // Ctrl+Shift is 0 then 2 and passes, Shift+Ctrl is 2 then 0 and fails.
  int last = -1;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto found = std::ranges::find(kModifiers, parts[i]);
    if (found == std::end(kModifiers))
      return false;
    const int index = static_cast<int>(found - std::begin(kModifiers));
    if (index <= last || index == own_modifier)
      return false;
    last = index;
  }
  return true;
}

}  // namespace

bool is_canonical_sdl_shortcut(std::string_view text) {
  if (text.empty())
    return true;
  if (text.size() > 100)
    return false;
  // Both flags live across the pieces, so the limits on keyboard and mouse hold for the whole
  // text. A trailing '|' leaves an empty last piece, which fails for want of a colon.
  bool keyboard_seen = false;
  bool mouse_seen = false;
  std::size_t pos = 0;
  while (true) {
    const std::size_t bar = text.find('|', pos);
    const std::string_view piece =
        text.substr(pos, bar == std::string_view::npos ? bar : bar - pos);
    if (!is_shortcut(piece, keyboard_seen, mouse_seen))
      return false;
    if (bar == std::string_view::npos)
      return true;
    pos = bar + 1;
  }
}

bool option_matches(const ShroudForgeSetting& setting, const json::Value& value) {
  if (!setting.options)
    return false;
  for (const json::Member& option : *setting.options->as_object()) {
    // Option keys are JSON object keys and so text; each is read as the setting's type before
    // comparing, and one that cannot be read is skipped.
    const auto key = read_option_key(setting, option.key);
    if (!key)
      continue;
    // Two numbers compare as doubles, so the key "5" matches both 5 and 5.0; other kinds need
    // plain equality.
    if (key->is_number() && value.is_number() ? to_double(*key) == to_double(value) : *key == value)
      return true;
  }
  return false;
}

std::vector<std::string> option_keys_in_order(const ShroudForgeSetting& setting) {
  std::vector<std::string> keys;
  if (!setting.options)
    return keys;
  const json::Object& options = *setting.options->as_object();
  for (const std::string& key : setting.option_order) {
    if (setting.options->find(key) != nullptr)
      keys.push_back(key);
  }
  // Equal counts are taken to mean that the file order names all options; otherwise the partial
  // list is dropped, so that no option is left out of a message.
  if (keys.size() == options.size())
    return keys;
  keys.clear();
  for (const json::Member& option : options)
    keys.push_back(option.key);
  return keys;
}

// The kind of the current value picks the branch, and the options are tested last, once the kinds
// are known to agree. A setting that now holds null or an object accepts nothing.
Result<void> check_setting_value(const ShroudForgeSetting& setting, const json::Value& value) {
  const std::string& key = setting.key;
  const json::Value& current = setting.value;
  const auto wrong_kind = [&] {
    return std::unexpected(value_error(
        fmt::format("setting {} holds a {}, not a {}", key, kind_name(current), kind_name(value))));
  };
  if (current.as_bool() != nullptr) {
    if (value.as_bool() == nullptr)
      return wrong_kind();
  } else if (current.is_number()) {
    if (!value.is_number())
      return wrong_kind();
    // A whole double such as 5.0 may replace a whole number, 5.5 may not. The negated test also
    // refuses NaN, for which each comparison is false.
    if (is_i64_integer(current) && !is_i64_integer(value)) {
      const double d = to_double(value);
      if (!(std::fabs(d) < kWholeLimit && std::trunc(d) == d))
        return std::unexpected(value_error(fmt::format("setting {} holds a whole number, not {}",
                                                       key, json::to_compact_text(value))));
    }
    const double d = to_double(value);
    // Both bounds are inclusive. A missing one prints as nothing, so a minimum of 0 alone reads
    // "0..".
    if ((setting.min && d < *setting.min) || (setting.max && d > *setting.max))
      return std::unexpected(value_error(fmt::format(
          "setting {} must be within {}..{}", key, setting.min ? plain_decimal(*setting.min) : "",
          setting.max ? plain_decimal(*setting.max) : "")));
  } else if (current.as_string() != nullptr) {
    if (value.as_string() == nullptr)
      return wrong_kind();
    const std::string& text = *value.as_string();
    if (setting.control == "keybind" && !is_canonical_sdl_shortcut(text))
      return std::unexpected(value_error(fmt::format(
          "setting {} requires a canonical SDL shortcut (e.g. Ctrl+SDL:66 or Mouse:4)", key)));
    // Length counts Unicode scalars, not bytes: "é" as one code point counts 1 although UTF-8
    // needs two bytes.
    const std::uint64_t length = host::unicode::scalar_count(text);
    if ((setting.min_length && length < *setting.min_length) ||
        (setting.max_length && length > *setting.max_length))
      return std::unexpected(value_error(fmt::format(
          "setting {} must be {}..{} characters long", key, setting.min_length.value_or(0),
          setting.max_length ? fmt::format("{}", *setting.max_length) : "")));
  } else if (const json::Array* list = current.as_array()) {
    const json::Array* next = value.as_array();
    if (next == nullptr)
      return wrong_kind();
    // Only the first place is barred to null; later nulls are left to the options test.
    if (!next->empty() && next->front().is_null())
      return std::unexpected(value_error(fmt::format(
          "setting {}: a choice without a value cannot come first in the list (ShroudForge would "
          "refuse the mod)",
          key)));
    // An empty list has no element to show its type. Lists now led by a boolean or number must
    // therefore keep one, while string lists may be emptied.
    if (next->empty() && !list->empty() &&
        (list->front().as_bool() != nullptr || list->front().is_number()))
      return std::unexpected(value_error(fmt::format(
          "setting {} must keep at least one choice so ShroudForge keeps its option type", key)));
  } else {
    return wrong_kind();
  }

  // An empty options object sets no limit. It has to be skipped here, since option_matches finds
  // no match in it.
  if (setting.options && !setting.options->as_object()->empty()) {
    bool matches = true;
    if (current.as_array() != nullptr) {
      // Each element must be an option by itself; an empty list passes.
      matches = std::ranges::all_of(*value.as_array(), [&](const json::Value& element) {
        return option_matches(setting, element);
      });
    } else {
      matches = option_matches(setting, value);
    }
    if (!matches)
      return std::unexpected(value_error(fmt::format(
          "setting {}: not one of {}", key, fmt::join(option_keys_in_order(setting), ", "))));
  }
  return {};
}

std::string render_setting_value(const ShroudForgeSetting& setting, const json::Value& value) {
  const SettingType type = setting_type(setting.value);
  // Lists of scalars are joined on one line, each element by the setting's type: [1, 2.5] for a
  // number setting gives [1.0, 2.5]. A list holding lists or objects goes to the general formatter
  // instead.
  if (const json::Array* list = value.as_array();
      list != nullptr && std::ranges::all_of(*list, is_scalar)) {
    std::string out = "[";
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (i > 0)
        out += ", ";
      out += render_single(type, (*list)[i]);
    }
    return out + "]";
  }
  return render_single(type, value);
}

Result<ShroudForgePackage> apply_profile_settings(const std::filesystem::path& folder,
                                                  std::string_view key, const json::Value& value) {
  const ShroudForgePackage package = QUOL_TRY(validate_package(folder));
  const auto setting = std::ranges::find(package.settings, key, &ShroudForgeSetting::key);
  const auto no_setting = [&] {
    return std::unexpected(
        util::error_new(ErrorCode::NotFound, fmt::format("{} has no setting {}", package.id, key)));
  };
  if (setting == package.settings.end())
    return no_setting();
  QUOL_TRY(check_setting_value(*setting, value));
  std::string text = QUOL_TRY(extended_mod_json_text(package));
  text = QUOL_TRY(append_decimal_points(text, package.settings));
  // The parse must follow the added decimal points, because the node's offsets are used on this
  // very text.
  const auto root = jsonc::parse_text(text);
  if (!root)
    return std::unexpected(
        util::error_from_parse(fmt::format("not valid JSON ({})", jsonc::to_string(root.error()))));
  std::vector<jsonc::JsonPathStep> path = {jsonc::JsonPathStep::of_key("settings"),
                                           jsonc::JsonPathStep::of_key(std::string(key))};
  if (!setting->short_form)
    path.push_back(jsonc::JsonPathStep::of_key("value"));
  const jsonc::JsoncNode* node = jsonc::lookup_path(*root, path);
  // The edit replaces an existing value and adds no key, so a path missing from the text is
  // reported as an unknown setting.
  if (node == nullptr)
    return no_setting();
  // Start is inclusive and end exclusive. The replacement may differ in length, so offsets from
  // root no longer fit the text after this.
  text.replace(node->start, node->end - node->start, render_setting_value(*setting, value));
  QUOL_TRY(write_settings_file(folder, text));
  // The local package still holds the old value, so the folder is validated again for the result.
  return validate_package(folder);
}

}  // namespace quol::shroudforge
