// A small RAR writer for test fixtures: archives in the RAR 4 block layout with every entry
// stored (no compression), as a Unix or a Windows host writes them, so that real archive programs
// read them. Entries are written as given: names may hold "../" (or "..\" from Windows) or start
// with "/", and a link entry's target may point anywhere.
#pragma once

#include <string>
#include <vector>

namespace quol::test {

struct RarEntry {
  enum class Type { File, Folder, Link };
  enum class Host { Unix, Windows };
  std::string name;  // separated by "/" from Unix, by backslashes from Windows
  std::string data;  // a file's bytes, or a link's target
  Type type = Type::File;
  Host host = Host::Unix;  // a Windows entry has DOS attributes and no links
};

// The bytes of an archive holding the entries in the given order.
std::string build_rar(const std::vector<RarEntry>& entries);

}  // namespace quol::test
