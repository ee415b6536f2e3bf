// Fuzzes package validation over arbitrary extended.mod.json texts (beside a fixed valid
// mod.json): a text is refused with InvalidArgument or Parse, or gives a package whose sides,
// launcher and settings keep the rules; with the decimal points of its widened settings added the
// text validates again to the same settings with nothing left to widen (numbers compared by value:
// a later list element past the signed 64-bit range gets no decimal point and reads back as an
// integer).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "manage/engines/shroudforge_package.hpp"
#include "manage/engines/shroudforge_switch.hpp"
#include "temp_folder.hpp"

namespace {

void check(bool ok) {
  if (!ok)
    __builtin_trap();
}

const std::filesystem::path& package_folder() {
  static const std::filesystem::path& folder = []() -> const std::filesystem::path& {
    const std::filesystem::path& made = quol::fuzz::process_temp_folder("sfpkg-");
    std::ofstream(made / "mod.json")
        << R"({"id": "demo", "version": "1.0.0", "capabilities": ["runtime"]})";
    return made;
  }();
  return folder;
}

double number_of(const quol::json::Value& value) {
  if (const double* d = value.as_double())
    return *d;
  if (const auto* u = value.as_u64())
    return static_cast<double>(*u);
  return static_cast<double>(*value.as_i64());
}

// Equal JSON values, numbers (also inside lists) compared as doubles.
bool same_value(const quol::json::Value& a, const quol::json::Value& b) {
  if (a.is_number() && b.is_number())
    return number_of(a) == number_of(b);
  const quol::json::Array* left = a.as_array();
  const quol::json::Array* right = b.as_array();
  if (left != nullptr && right != nullptr)
    return std::ranges::equal(*left, *right, same_value);
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quol;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto package = shroudforge::validate_package_with_extended(package_folder(), text);
  if (!package) {
    check(package.error().code == ErrorCode::InvalidArgument ||
          package.error().code == ErrorCode::Parse);
    return 0;
  }
  check(package->has_extended_mod_json);
  check(!package->targets.empty() && package->targets.size() <= 2);
  for (const std::string& side : package->targets)
    check(side == "client" || side == "server");
  check(!package->launcher || *package->launcher == "EML" || *package->launcher == "SF");
  std::set<std::string> keys;
  for (const shroudforge::ShroudForgeSetting& setting : package->settings) {
    check(keys.insert(setting.key).second);
    check(setting.apply_at == "restart" || setting.apply_at == "live");
    check(setting.applies_live);  // a runtime capability without "patch"
  }
  for (const std::string& key : package->widened_settings)
    check(keys.contains(key));

  const auto pointed = shroudforge::append_decimal_points(text, package->settings);
  check(pointed.has_value());
  const auto again = shroudforge::validate_package_with_extended(package_folder(), *pointed);
  check(again.has_value());
  check(again->widened_settings.empty());
  check(again->settings.size() == package->settings.size());
  for (std::size_t i = 0; i < package->settings.size(); ++i) {
    shroudforge::ShroudForgeSetting reread = again->settings[i];
    check(same_value(reread.value, package->settings[i].value));
    reread.value = package->settings[i].value;
    check(reread == package->settings[i]);
  }
  return 0;
}
