/*
 * Lays out the folders of an install test and turns each progress report into one line of text in
 * `reports`.
 */
#include "support/install_folder.hpp"

#include <fmt/format.h>

#include "support/pe_build.hpp"
#include "support/runtime_bundle.hpp"

namespace quol::test {

InstallFolder::InstallFolder()
    : data(dir / "data"),
      game_folder(dir / "game"),
      game(client_game(game_folder)),
      progress{[this](std::optional<float> fraction, std::string_view text) {
                 // A fraction of 0.5 with the text "copy" is kept as "0.5|copy", and no fraction
                 // as "-|copy".
                 reports.push_back(fmt::format(
                     "{}|{}", fraction ? fmt::format("{:.1f}", *fraction) : "-", text));
               },
               [] { return false; }} {}

const std::string& emf_loader_dll() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::string bytes = build_pe({.exports = {"emf_loader_identity"}}).bytes;
  return bytes;
}

}  // namespace quol::test
