// An install journal's text changed as something outside the install changes it: a file system
// mounted again under another device number, or an older quolctl that wrote no size or digest.
#pragma once

#include <filesystem>
#include <string>

namespace quol::test {

// The journal's text with every "device" value one more, as a remount leaves the journal of a
// stopped install; returns how many values changed.
int move_journal_devices(const std::filesystem::path& journal);

// The journal's text without the "size" and "sha256" members of its lines, as a journal written
// before they were recorded.
void drop_journal_digests(const std::filesystem::path& journal);

// The journal's text without the staging folder's numbers and the backup copies its lines name,
// as a journal written before they were recorded.
void drop_journal_staging_and_backups(const std::filesystem::path& journal);

}  // namespace quol::test
