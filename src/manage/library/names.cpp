/*
 * Turns names and folder contents into what an import has to know: what to call a mod, which
 * version to give it and which entries belong to it. The text rules build on each other: guessing
 * a name drops the copy counter first, and a made-up version is tried with the same parser that
 * judges given ones. The folder rules stack likewise, from a test of one entry to a scan that
 * stops at the first hit. In these tests a failed stat or listing counts as "no", while the plugin
 * path and digest functions pass errors on. No state is kept between calls.
 */
#include "manage/library/names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/bundle/rules.hpp"
#include "manage/formats/semver.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/util.hpp"

namespace quol::library {

namespace fs = host::fs;
namespace stdfs = std::filesystem;

namespace {

bool is_separator(char c) {
  return c == ' ' || c == '-' || c == '_';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ascii_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Only the start of the token counts, so "1.2", "v3" and also "3D" pass, while "v" and "vanilla"
// do not.
bool is_version_like(std::string_view token) {
  if (token.empty())
    return false;
  if (is_digit(token[0]))
    return true;
  return token.size() >= 2 && (token[0] == 'v' || token[0] == 'V') && is_digit(token[1]);
}

// The extension of a file name: after its last ".", unless that "." starts the name.
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return std::nullopt;
  return name.substr(dot + 1);
}

// Invalid bytes are replaced, so the result suits name tests and display but may not lead back to
// the entry on disk.
std::string name_text(const stdfs::path& path) {
  return host::unicode::lossy_utf8(path.filename().native());
}

bool is_regular(const stdfs::path& path) {
  auto meta = fs::stat(path);
  return meta && meta->type == fs::FileType::Regular;
}

template <typename Test>
bool any_entry(const stdfs::path& folder, Test test) {
  auto entries = fs::list_dir(folder);
  // An unreadable folder gives the same answer as an empty one.
  if (!entries)
    return false;
  return std::ranges::any_of(*entries,
                             [&](const fs::DirEntry& entry) { return test(folder / entry.name); });
}

}  // namespace

std::string name_from_download(std::string_view name) {
  std::string n = strip_copy_counter(name);

  // A time stamp of ten digits before a final piece of letters and digits: drop that piece.
  const std::size_t last = n.find_last_of(" -_");
  if (last != std::string::npos) {
    const std::string_view before = std::string_view(n).substr(0, last);
    const std::string_view after = std::string_view(n).substr(last + 1);
    const std::size_t piece_start = before.find_last_of(" -_");
    const std::string_view piece =
        piece_start == std::string_view::npos ? before : before.substr(piece_start + 1);
    // In "Mod-1699999999-abcd" the piece is "1699999999" and the tail "abcd", so the name becomes
    // "Mod-1699999999". The stamp itself stays for now: it starts with a digit, so the version run
    // below removes it. The views point into the name and must not be used after the resize.
    if (piece.size() == 10 && std::ranges::all_of(piece, is_digit) && after.size() >= 4 &&
        std::ranges::all_of(after, is_ascii_alnum)) {
      n.resize(last);
    }
  }

  // The start of each token, then the run of version-like tokens that ends the name.
  std::vector<std::pair<std::size_t, std::string_view>> tokens;
  // Tokens keep their offset because the cut is made in the original text, which preserves the
  // separators between the words that stay. Their views need the name unchanged from here on.
  for (std::size_t i = 0; i < n.size();) {
    if (is_separator(n[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < n.size() && !is_separator(n[end]))
      ++end;
    tokens.emplace_back(i, std::string_view(n).substr(i, end - i));
    i = end;
  }
  if (tokens.empty() || !is_version_like(tokens.back().second))
    return n;
  // Walks back over the run: "Cool Mod-12-v1.2" has the tokens "Cool", "Mod", "12" and "v1.2", the
  // run starts at "12" (offset 9), and "Cool Mod-" is left to be trimmed to "Cool Mod". A
  // version-like token before an ordinary word is kept.
  std::size_t run = tokens.size() - 1;
  while (run > 0 && is_version_like(tokens[run - 1].second))
    --run;
  const std::size_t start = tokens[run].first;
  if (start == 0)
    return n;
  std::string cut = n.substr(0, start);
  // The dot is no separator, so a word can still end in one: "Mod. 1.2" comes down to "Mod".
  while (!cut.empty() && (is_separator(cut.back()) || cut.back() == '.'))
    cut.pop_back();
  return cut.empty() ? n : cut;
}

std::optional<ArchiveKind> archive_kind_of(const stdfs::path& path) {
  // Held in a local because the extension is a view into its characters.
  const stdfs::path name = path.filename();
  const auto ext = extension_of(name.native());
  if (!ext)
    return std::nullopt;
  const std::string lower = util::ascii_lower(*ext);
  if (lower == "zip")
    return ArchiveKind::Zip;
  if (lower == "7z")
    return ArchiveKind::SevenZip;
  if (lower == "rar")
    return ArchiveKind::Rar;
  return std::nullopt;
}

std::optional<std::string> file_stem_text(const stdfs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..")
    return std::nullopt;
  // Only the last extension goes, so "a.tar.gz" gives "a.tar", and ".hidden" stays whole because
  // its only dot comes first.
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string::npos || dot == 0
                                    ? std::string_view(name)
                                    : std::string_view(name).substr(0, dot);
  return host::unicode::lossy_utf8(stem);
}

Result<stdfs::path> plugin_dll_path(const stdfs::path& item_folder, std::string_view dll_name) {
  QUOL_TRY(bundle::check_entry_name(dll_name));
  // The slash test keeps the DLL directly in the item folder, which the error message promises.
  if (dll_name.find('/') != std::string_view::npos || dll_name.size() < 4 ||
      !util::ascii_lower(dll_name).ends_with(".dll")) {
    return std::unexpected(
        util::invalid_argument("a library plugin must name one DLL directly in its folder"));
  }
  return item_folder / dll_name;
}

Result<std::string> item_content_digest(const stdfs::path& item_folder,
                                        const records::ImportRecord& record) {
  // For a plugin only the DLL is hashed, so a change to another file in its folder leaves the
  // digest as it was.
  if (record.kind == ModKind::Plugin) {
    if (!record.file)
      return std::unexpected(util::invalid_argument("a library plugin record must name its DLL"));
    const stdfs::path dll = QUOL_TRY(plugin_dll_path(item_folder, *record.file));
    hash::FileDigest digest = QUOL_TRY(hash::sha256_file(dll));
    return std::move(digest.sha256);
  }
  return hash::folder_content_digest(item_folder);
}

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || host::unicode::trim(*text).empty())
    return std::nullopt;
  return text;
}

std::string import_version(std::string_view name) {
  const std::string slug = slugify_mod_id(name);
  std::string candidate = fmt::format("0.0.0-{}", slug);
  // A prerelease part made only of digits may not start with zero in semantic versioning:
  // "0.0.0-007" is invalid, but "0.0.0-import-007" is valid because letters and hyphens make the
  // part alphanumeric.
  if (semver::parse_version(candidate))
    return candidate;
  return fmt::format("0.0.0-import-{}", slug);
}

bool is_semantic_version(std::string_view text) {
  return semver::parse_version(text).has_value();
}

std::string strip_copy_counter(std::string_view text) {
  const std::string_view t = host::unicode::trim_end(text);
  if (!t.ends_with(')'))
    return std::string(t);
  // The last "(" is taken, so one call removes one counter: "Mod (1) (2)" becomes "Mod (1)".
  const std::size_t open = t.rfind('(');
  if (open == std::string_view::npos || open == 0)
    return std::string(t);
  // The text ends in ")" and "(" lies before it, so the length cannot wrap below zero. "Mod (2)"
  // has 7 characters with "(" at 4, giving 7 - 4 - 2 = 1 digit; "()" gives none and is kept.
  const std::string_view digits = t.substr(open + 1, t.size() - open - 2);
  if (digits.empty() || !std::ranges::all_of(digits, is_digit))
    return std::string(t);
  return std::string(host::unicode::trim_end(t.substr(0, open)));
}

std::optional<std::string> dll_file_version(std::span<const std::byte> content) {
  static constexpr std::string_view kKey = "VS_VERSION_INFO";
  std::array<std::byte, kKey.size() * 2> needle{};
  // The array starts zeroed, so writing only the even bytes yields little-endian UTF-16 for this
  // ASCII key.
  for (std::size_t i = 0; i < kKey.size(); ++i)
    needle[2 * i] = static_cast<std::byte>(kKey[i]);
  const auto found = std::ranges::search(content, needle);
  if (found.empty())
    return std::nullopt;
  const std::size_t after = static_cast<std::size_t>(found.end() - content.begin());
  // Puts the bytes together by hand, so neither alignment nor the host's byte order matters. It
  // checks no bounds: the caller must make sure that four bytes remain.
  auto le32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value |= std::to_integer<std::uint32_t>(content[at + i]) << (8 * i);
    return value;
  };
  // The key's NUL and the alignment to 32 bits put the signature 4 bytes on in a real resource.
  for (std::size_t pad = 0; pad <= 4; ++pad) {
    // Each later pad reaches further, so once four bytes no longer fit the search can end.
    const std::size_t s = after + pad;
    if (s + 4 > content.size())
      return std::nullopt;
    if (le32(s) != 0xFEEF04BD)
      continue;
    // The two version words end 16 bytes after the signature's start, so a file cut off before
    // that yields nothing rather than a read past the end.
    if (s + 16 > content.size())
      return std::nullopt;
    const std::uint32_t ms = le32(s + 8);
    const std::uint32_t ls = le32(s + 12);
    if (ms == 0 && ls == 0)
      return std::nullopt;
    return fmt::format("{}.{}.{}", ms >> 16, ms & 0xFFFF, ls >> 16);
  }
  return std::nullopt;
}

bool holds_manifest_file(const stdfs::path& folder) {
  static constexpr std::array<std::string_view, 8> kManifests = {
      "mod.json",  "quol.mod.json", "native.json",       "flame.json",
      "pack.toml", "init.lua",      "extended.mod.json", "native-plugin.ini"};
  for (std::string_view name : kManifests) {
    if (is_regular(folder / name))
      return true;
  }
  // The names above match only in the spelling given, as far as the file system tells case apart;
  // this listing finds the one manifest accepted in other spellings.
  return engine_mods::folder_has_native_plugin_ini(folder);
}

bool is_manifest_folder(const stdfs::path& entry) {
  // The name test comes first, so hidden entries cost no disk access.
  return !name_text(entry).starts_with('.') && util::is_folder(entry) && holds_manifest_file(entry);
}

bool holds_manifest_folder(const stdfs::path& folder) {
  return any_entry(folder, is_manifest_folder);
}

bool keep_importable_entry(const stdfs::path& entry, const stdfs::path& excluded) {
  const std::string name = name_text(entry);
  if (name.starts_with('.') || util::same_components(entry, excluded))
    return false;
  // Folders and files have separate lists: a folder called "images" is left out, but a file of
  // that name is kept.
  if (util::is_folder(entry)) {
    if (is_extra_folder_name(name))
      return false;
  } else if (is_extra_file_name(name)) {
    return false;
  }
  // This applies to folders too, so a folder whose name ends in ".dll" is not a companion either.
  return !util::ascii_lower(name).ends_with(".dll");
}

bool holds_importable_entry(const stdfs::path& folder, const stdfs::path& excluded) {
  return any_entry(
      folder, [&](const stdfs::path& entry) { return keep_importable_entry(entry, excluded); });
}

bool is_extra_folder_name(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kExtra = {
      "doc",      "docs",     "fomod",       "images",       "__macosx",
      "licenses", "licences", "screenshots", "documentation"};
  // The list must stay in lower case, since the name is lowered before the comparison; "__MACOSX"
  // matches through "__macosx".
  return std::ranges::find(kExtra, util::ascii_lower(name)) != kExtra.end();
}

bool is_extra_file_name(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kExtensions = {
      "md", "sh", "txt", "rtf", "pdf", "nfo", "url", "lnk", "htm", "bat", "cmd", "ps1", "html"};
  static constexpr std::array<std::string_view, 10> kPrefixes = {
      "readme", "license",     "licence",     "changelog", "credits",
      "notice", "permissions", "third_party", "copying",   "uninstall"};
  const std::string lower = util::ascii_lower(name);
  // A leading dot counts here, unlike in the extension helper above, so a file named just ".txt"
  // is extra.
  const std::size_t dot = lower.rfind('.');
  if (dot != std::string::npos &&
      std::ranges::find(kExtensions, std::string_view(lower).substr(dot + 1)) !=
          kExtensions.end()) {
    return true;
  }
  if (lower == "vortex_override_instructions.json")
    return true;
  // A prefix is enough, whatever follows: "README_en.json" counts, and so does
  // "LicenseManager.pak". A new prefix should therefore be long enough not to catch mod files.
  return std::ranges::any_of(kPrefixes,
                             [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

bool is_lua_file(const stdfs::path& entry) {
  const stdfs::path name = entry.filename();
  const auto ext = extension_of(name.native());
  return ext && util::eq_ignore_ascii_case(*ext, "lua");
}

}  // namespace quol::library

namespace quol::engine_mods {

bool folder_has_native_plugin_ini(const std::filesystem::path& folder) {
  auto entries = host::fs::list_dir(folder);
  if (!entries)
    return false;
  return std::ranges::any_of(*entries, [&](const host::fs::DirEntry& entry) {
    // The name is compared before the stat, so only matching entries are looked up on disk.
    if (!host::unicode::is_valid_utf8(entry.name) ||
        !util::eq_ignore_ascii_case(entry.name, "native-plugin.ini")) {
      return false;
    }
    // A match that is not a regular file does not end the search: on a case-sensitive file system,
    // another spelling beside it may still be one.
    auto meta = host::fs::stat(folder / entry.name);
    return meta && meta->type == host::fs::FileType::Regular;
  });
}

}  // namespace quol::engine_mods
