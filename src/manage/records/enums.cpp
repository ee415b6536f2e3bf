/*
 * Gives display text for three of the record enums by using each value's index into a fixed array,
 * kept apart from the lower-case JSON names in the header.
 */
#include "manage/records/enums.hpp"

namespace quol {

std::string_view display_name(DllLoadStatus value) {
  static constexpr std::array<std::string_view, 6> kNames = {"Loaded",  "Failed",    "Missing",
                                                             "Refused", "Duplicate", "Skipped"};
  // The cast is unchecked, so a value outside the enum would index past the array.
  return kNames[static_cast<std::size_t>(value)];
}

std::string_view display_name(ChainEntryDetail value) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "SelfProxy", "System", "Quol", "ShroudForge", "NotDll", "Outside", "TooMany"};
  return kNames[static_cast<std::size_t>(value)];
}

std::string_view display_name(Platform value) {
  static constexpr std::array<std::string_view, 3> kNames = {"Proton", "Wine", "Windows"};
  return kNames[static_cast<std::size_t>(value)];
}

}  // namespace quol
