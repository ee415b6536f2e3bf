/*
 * Carries out small host tasks for the rest of the program: copying a folder tree, making randomly
 * named folders, filtering listings, comparing and escaping texts, searching PATH and running a
 * command. Operations that must succeed return a Result whose error names the path or label, while
 * lookups and filters treat a failing status query as no match and go on. Paths are compared as
 * text by splitting them into components, without asking the file system. No state is kept between
 * calls.
 */
#include "manage/foundation/util.hpp"

#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/whole_copy.hpp"

#include <fmt/core.h>

#include "host/random.hpp"
#include "host/unicode.hpp"

namespace quol::util {

namespace fs = host::fs;

Result<std::uint64_t> copy_dir_recursive(const std::filesystem::path& source,
                                         const std::filesystem::path& target) {
  // Files are written in place here, so names that look like a writer's temporary are copied as
  // well; only whole-file writing skips them.
  return copy_dir_recursive(source, target, FileWrites::InPlace, fs::CopyModes::New);
}

namespace {

// The type of a listed entry, its status read again when the listing could not give it.
Result<fs::FileType> entry_type(const std::filesystem::path& path, const fs::DirEntry& entry) {
  if (entry.type != fs::FileType::Unknown)
    return entry.type;
  // The status of the entry itself is read, not that of a link's target; otherwise a link would
  // pass as a file or folder and escape the refusal that follows.
  auto meta = fs::lstat(path);
  if (!meta)
    return std::unexpected(error_from_io(meta.error()));
  return meta->type;
}

// The refusal of an entry the recursive copy does not copy: a link or a special file.
Result<void> refuse_uncopyable(const std::filesystem::path& path, fs::FileType type) {
  if (type == fs::FileType::Symlink) {
    return std::unexpected(error_new(
        ErrorCode::Refused, fmt::format("{}: symlinks are not copied", path_display(path))));
  }
  if (type != fs::FileType::Directory && type != fs::FileType::Regular) {
    return std::unexpected(error_new(
        ErrorCode::Refused, fmt::format("{}: special files are not copied", path_display(path))));
  }
  return {};
}

}  // namespace

Result<std::uint64_t> copy_dir_recursive(const std::filesystem::path& source,
                                         const std::filesystem::path& target, FileWrites writes,
                                         fs::CopyModes modes) {
  // The source's status comes before anything is made: its mode is needed to create the target,
  // and a missing source leaves no empty target behind.
  const fs::Metadata folder = QUOL_TRY(in_context(fs::stat(source), "reading", source));
  QUOL_TRY(in_context(fs::create_dir_copy(target, folder.mode), "creating", target));
  auto entries = QUOL_TRY(in_context(fs::list_dir(source), "reading", source));
  std::uint64_t count = 0;
  for (const fs::DirEntry& entry : entries) {
    // Another writer's temporary is renamed or removed at any moment, and is no file of the tree.
    if (writes == FileWrites::Whole && is_writer_temporary(entry.name))
      continue;
    const std::filesystem::path from = source / entry.name;
    const std::filesystem::path to = target / entry.name;
    const fs::FileType type = QUOL_TRY(entry_type(from, entry));
    // Refused before the destination name is touched, so a link or special file in the source
    // never causes anything at `to` to be removed or replaced.
    QUOL_TRY(refuse_uncopyable(from, type));
    if (type == fs::FileType::Directory) {
      // A link at the destination name is replaced by a real folder: copying into it would
      // write wherever the link points.
      if (auto at = fs::lstat(to); at && at->type == fs::FileType::Symlink) {
        QUOL_TRY(in_context(fs::remove_file(to), "creating", to));
      }
      // Adds the files counted below; the folder itself adds nothing. Two files beside a subfolder
      // of three give 5.
      count += QUOL_TRY(copy_dir_recursive(from, to, writes, modes));
      continue;
    }
    if (writes == FileWrites::Whole)
      QUOL_TRY(copy_file_whole(from, to, modes, "copying to", NamedInError::ReadSource));
    else
      QUOL_TRY(in_context(fs::copy_file(from, to, modes), "copying to", to));
    ++count;
  }
  return count;
}

Result<std::string> random_hex(std::size_t digits) {
  auto text = host::random::hex(digits);
  if (!text) {
    return std::unexpected(error_new(
        ErrorCode::Io, fmt::format("getrandom failed ({})", host::describe(text.error()))));
  }
  return std::move(*text);
}

Result<std::filesystem::path> create_random_folder(const std::filesystem::path& parent,
                                                   std::string_view prefix) {
  // A name that exists already was not made by this call: draw another one.
  constexpr int kAttempts = 8;
  // Draws at most eight names. Only a name already taken leads to another draw; any other failure
  // returns at once, and the eighth collision is returned as the error.
  for (int attempt = 1;; ++attempt) {
    const std::string digits = QUOL_TRY(random_hex(12));
    std::filesystem::path folder = parent / fmt::format(".{}-{}", prefix, digits);
    auto made = fs::create_dir(folder);
    // Creating the parent only after a failed attempt saves a check in the usual case. The same
    // name is then tried again without using up an attempt.
    if (!made && made.error().kind == host::IoKind::NotFound) {
      // The parent is missing: make it, naming the work folder should that fail.
      QUOL_TRY(in_context(fs::create_dirs(parent), "creating", folder));
      made = fs::create_dir(folder);
    }
    if (made)
      return folder;
    if (made.error().kind != host::IoKind::AlreadyExists || attempt == kAttempts) {
      return std::unexpected(io_error("creating", folder, made.error()));
    }
  }
}

std::vector<std::filesystem::path> list_dir_files(const std::filesystem::path& folder,
                                                  std::span<const fs::DirEntry> entries) {
  std::vector<std::filesystem::path> out;
  for (const fs::DirEntry& entry : entries) {
    std::filesystem::path path = folder / entry.name;
    // The status is read through links, so a link to a regular file is kept under the link's own
    // path, while a dangling one fails the query and is skipped.
    auto meta = fs::stat(path);
    if (meta && meta->type == fs::FileType::Regular)
      out.push_back(std::move(path));
  }
  return out;
}

std::vector<std::filesystem::path> list_dir_json_files(const std::filesystem::path& folder,
                                                       std::span<const fs::DirEntry> entries) {
  std::vector<std::filesystem::path> out;
  for (const fs::DirEntry& entry : entries) {
    // The last dot decides: "a.b.json" passes, "a.json.bak" does not. A dot at position 0 starts a
    // hidden name and is no extension.
    const std::size_t dot = entry.name.rfind('.');
    if (dot == std::string::npos || dot == 0)
      continue;
    if (std::string_view(entry.name).substr(dot + 1) == "json")
      out.push_back(folder / entry.name);
  }
  return out;
}

std::vector<UnlinkedEntry> list_dir_entries_unlinked(const std::filesystem::path& folder,
                                                     std::span<const fs::DirEntry> entries) {
  std::vector<UnlinkedEntry> out;
  for (const fs::DirEntry& entry : entries) {
    auto meta = fs::lstat(folder / entry.name);
    if (!meta)
      continue;
    if (meta->type != fs::FileType::Regular && meta->type != fs::FileType::Directory)
      continue;
    // The stored name is text for showing. Where bytes were replaced it no longer matches the name
    // on disk, and two different names can come out equal.
    out.push_back({host::unicode::lossy_utf8(entry.name), *meta});
  }
  return out;
}

std::optional<std::string> file_name_text(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  // "a/Mods/" has an empty last component and "a/Mods/." has ".", so each climbs once to "a/Mods".
  // The relative-path test ends the loop at "/", whose parent is itself.
  while (!p.empty() && (p.filename().empty() || p.filename() == ".") && p.has_relative_path())
    p = p.parent_path();
  const std::filesystem::path name = p.filename();
  if (name.empty() || name == "." || name == "..")
    return std::nullopt;
  return host::unicode::lossy_utf8(name.native());
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  // Small letters lie 32 above their capitals in ASCII. Written out instead of using the C
  // library's tolower, the result does not depend on the locale.
  auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (low(a[i]) != low(b[i])) return false;
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string escaped(std::string_view text) {
  // Decoding below works on valid UTF-8 only, so invalid bytes are replaced first; the offsets
  // used later refer to this copy, not to `text`.
  const std::string valid =
      host::unicode::is_valid_utf8(text) ? std::string(text) : host::unicode::lossy_utf8(text);
  std::string out;
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const std::size_t start = pos;
    const char32_t c = host::unicode::decode_next(valid, pos);
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (host::unicode::is_printable(c)) {
          // Copies the character's own bytes, from where decoding started to where it left `pos`,
          // so a character of several bytes stays whole.
          out.append(valid, start, pos - start);
        } else {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        }
    }
  }
  return out;
}

std::string quoted(std::string_view text) {
  return fmt::format("\"{}\"", escaped(text));
}

std::string replace_byte_char(std::string_view text, char ch, std::optional<char> replacement) {
  std::string out;
  // The result is never longer than the input, so this one allocation is enough.
  out.reserve(text.size());
  for (char c : text) {
    if (c != ch) {
      out += c;
    } else if (replacement) {
      out += *replacement;
    }
  }
  return out;
}

namespace {

std::optional<std::filesystem::path> search_path(std::string_view name,
                                                 const std::optional<std::string>& path_var,
                                                 PathFolders folders = PathFolders::All) {
  if (!path_var)
    return std::nullopt;
  std::string_view list = *path_var;
  std::size_t pos = 0;
  // Each turn takes one entry up to the next colon: "/usr/bin::/bin" gives "/usr/bin", an empty
  // entry and "/bin". A trailing colon leaves `pos` at the end of the list, where one last empty
  // entry is still read.
  for (;;) {
    std::size_t end = list.find(':', pos);
    std::string_view entry =
        list.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // A skipped entry must still reach the end test and the advance below, so the filter wraps the
    // lookup instead of leaving the turn early.
    if (folders == PathFolders::All || entry.starts_with('/')) {
      std::filesystem::path candidate =
          entry.empty() ? std::filesystem::path(std::string(name))
                        : std::filesystem::path(std::string(entry)) / std::string(name);
      auto meta = fs::stat(candidate);
      if (meta && meta->type == fs::FileType::Regular)
        return candidate;
    }
    if (end == std::string_view::npos)
      return std::nullopt;
    pos = end + 1;
  }
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  const host::env::Snapshot& env) {
  return search_path(name, env.get("PATH"));
}

std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  const host::env::Snapshot& env,
                                                  PathFolders folders) {
  return search_path(name, env.get("PATH"), folders);
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  return search_path(name, host::env::get("PATH"));
}

// The pieces are views into `text`, which must outlive them. ".." is kept like any other name,
// since resolving it as text would be wrong across links.
std::vector<std::string_view> split_path_components(std::string_view text) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  // Runs one step past the last character so that the final piece is closed by the same branch:
  // "/a//./b" gives "a" and "b".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      const std::string_view piece = text.substr(start, i - start);
      if (!piece.empty() && piece != ".")
        components.push_back(piece);
      start = i + 1;
    }
  }
  return components;
}

namespace {

// Splitting drops a leading separator, so "/a" and "a" yield equal components; this test is what
// keeps them apart.
bool is_rooted(std::string_view text) {
  return !text.empty() && (text.front() == '/' || text.front() == '\\');
}

}  // namespace

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return is_rooted(a.native()) == is_rooted(b.native()) &&
         split_path_components(a.native()) == split_path_components(b.native());
}

bool is_folder(const std::filesystem::path& path) {
  auto meta = fs::stat(path);
  return meta && meta->type == fs::FileType::Directory;
}

bool is_other_existing_dir(const std::filesystem::path& folder,
                           const std::filesystem::path& candidate) {
  // The comparison is by text alone: "mods/." is the same folder as "mods", but a link leading to
  // `folder` under a different name counts as another one.
  return is_folder(candidate) && !same_components(folder, candidate);
}

std::optional<std::string> read_registry_string(RegistryRoot, std::string_view, std::string_view) {
  return std::nullopt;
}

// Blocks until the command ends. All failures carry the same error code, so only the message tells
// a failed start from a command that ran and failed.
Result<void> run_status(host::process::Command command, std::string_view label) {
  // Set on this function's own copy of the command, replacing whatever streams the caller had
  // chosen without changing the caller's object.
  command.in = host::process::Stdio::inherit();
  command.out = host::process::Stdio::inherit();
  command.err = host::process::Stdio::inherit();
  auto child = host::process::spawn(command);
  if (!child) {
    return std::unexpected(error_new(
        ErrorCode::Io, fmt::format("starting {}: {}", label, host::describe(child.error()))));
  }
  auto status = child->wait();
  if (!status) {
    return std::unexpected(error_new(
        ErrorCode::Io, fmt::format("starting {}: {}", label, host::describe(status.error()))));
  }
  if (!status->success()) {
    return std::unexpected(
        error_new(ErrorCode::Io, fmt::format("{} failed ({})", label, status->text())));
  }
  return {};
}

}  // namespace quol::util
