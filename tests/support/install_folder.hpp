// A client game folder for install and uninstall tests: a temporary folder holding the data
// folder ("data") and the game folder ("game") with the game's executable, the folder's
// `GameInstall`, and a progress sink that records every report; and the foreign loader image the
// install tests put into the proxy slot.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "manage/bundle/verify.hpp"
#include "manage/records/install_records.hpp"
#include "support/temp_dir.hpp"

namespace quol::test {

struct InstallFolder {
  InstallFolder();
  // The sink records into this object: it stays where it was made.
  InstallFolder(const InstallFolder&) = delete;
  InstallFolder& operator=(const InstallFolder&) = delete;

  TempDir dir;
  std::filesystem::path data;
  std::filesystem::path game_folder;
  GameInstall game;
  std::vector<std::string> reports;  // "<fraction with one decimal, or ->|<text>"
  bundle::ProgressSink progress;     // records into `reports`, never cancels
};

// EMF's loader: a 64-bit DLL exporting "emf_loader_identity".
const std::string& emf_loader_dll();

}  // namespace quol::test
