/*
 * Edits a journal by matching its text instead of parsing it, so that everything outside the
 * matched members stays as it was. Each function reads the whole file and writes it back under the
 * same name.
 */
#include "support/journal_text.hpp"

#include <cstdint>
#include <regex>
#include <string>

#include <fmt/format.h>

#include "support/temp_dir.hpp"

namespace quol::test {

int move_journal_devices(const std::filesystem::path& journal) {
  static const std::regex kDevice("\"device\":([0-9]+)");
  const std::string text = read_file(journal);
  std::string moved;
  int count = 0;
  auto at = text.cbegin();
  // `at` is the end of the last match: the text between matches is copied unchanged, and
  // "device":41 becomes "device":42.
  for (std::sregex_iterator it(text.begin(), text.end(), kDevice), end; it != end; ++it) {
    moved.append(at, (*it)[0].first);
    moved += fmt::format("\"device\":{}", std::stoull((*it)[1].str()) + 1);
    at = (*it)[0].second;
    ++count;
  }
  moved.append(at, text.cend());
  write_file(journal, moved);
  return count;
}

void drop_journal_digests(const std::filesystem::path& journal) {
  // Neither member is ever a line's first: "op" is on every line.
  static const std::regex kDigests(",\"(size\":[0-9]+|sha256\":\"[0-9a-f]*\")");
  // The match takes the comma before the member, so {"op":"x","size":5} becomes {"op":"x"}, still
  // valid JSON.
  write_file(journal, std::regex_replace(read_file(journal), kDigests, ""));
}

void drop_journal_staging_and_backups(const std::filesystem::path& journal) {
  static const std::regex kLater(
      ",\"(stagingDevice\":[0-9]+|stagingInode\":[0-9]+|backup\":\"[^\"]*\"|"
      "backupSha256\":\"[0-9a-f]*\")");
  write_file(journal, std::regex_replace(read_file(journal), kLater, ""));
}

}  // namespace quol::test
