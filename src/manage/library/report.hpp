// What one library import did, gathered as it goes: the items newly stored and those already
// there, the things skipped and the notes for the user, each with its subject, and the display
// label of every mod met. The import builds it empty, its steps only ever add to it, and the
// `library import` front prints it.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "manage/library/items.hpp"

namespace quol::library {

struct ImportReport {
  std::vector<LibraryItemKey> imported;  // in the order they were stored
  std::vector<LibraryItemKey> already;
  std::vector<std::pair<std::string, std::string>> skipped;  // subject, message
  std::vector<std::pair<std::string, std::string>> notes;    // subject, message
  std::map<std::string, std::string> labels;                 // "<kind>/<id>" -> label
};

}  // namespace quol::library
