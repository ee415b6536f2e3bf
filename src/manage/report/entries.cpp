#include "manage/report/entries.hpp"

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/chain/list.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/formats/json_write.hpp"
#include "manage/foundation/shown_text.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/report/blanking.hpp"
#include "manage/report/entry_names.hpp"
#include "manage/report/findings.hpp"
#include "manage/report/redact.hpp"
#include "manage/report/stored_check.hpp"
#include "manage/state/logs.hpp"

namespace quol::report {

namespace {

constexpr std::string_view kLinkRefused = "a link, not followed";
constexpr std::string_view kParentRefused = "parent traversal is not allowed";

void refuse_game_file(SupportReport& report, std::string_view name, std::string_view why) {
  add_not_readable(report, util::without_control_characters(name),
                   fmt::format("could not read: {}", why));
}

}  // namespace

std::expected<std::string, std::string_view> decode_copy(std::string_view bytes,
                                                         EightBit reading) {
  const host::unicode::TextForm form = host::unicode::text_form(bytes);
  if (const std::optional<std::string_view> refused = logs::refused_form(form))
    return std::unexpected(*refused);
  if (form.encoding == host::unicode::TextEncoding::Utf16)
    return host::unicode::lossy_utf16(bytes.substr(form.mark), form.order);
  if (reading == EightBit::ListFile)
    return chain::decode_list_bytes(bytes);
  if (bytes.starts_with("\xEF\xBB\xBF"))
    bytes.remove_prefix(3);
  return host::unicode::lossy_utf8(bytes);
}

std::filesystem::path game_path(const std::filesystem::path& folder, std::string_view relative) {
  std::filesystem::path path = folder;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    path /= std::filesystem::path(std::string(relative.substr(start, slash - start)));
    if (slash == std::string_view::npos)
      return path;
    start = slash + 1;
  }
}

std::optional<std::string> refused_game_path(const std::filesystem::path& root,
                                             std::string_view relative) {
  // A ".." name would leave the game folder; it is no link, and is told apart from one.
  for (std::size_t start = 0; start <= relative.size();) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos)
      slash = relative.size();
    if (relative.substr(start, slash - start) == "..")
      return std::string(kParentRefused);
    start = slash + 1;
  }
  // Each component below the root in turn, never through a link; the root itself is the
  // caller's canonical form. The rest of a path whose component is missing need not exist.
  std::filesystem::path walked = root;
  for (std::size_t start = 0; start <= relative.size();) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos)
      slash = relative.size();
    const std::string_view piece = relative.substr(start, slash - start);
    start = slash + 1;
    if (piece.empty() || piece == ".")
      continue;
    walked /= std::filesystem::path(std::string(piece));
    auto metadata = host::fs::lstat(walked);
    if (!metadata) {
      if (metadata.error().kind == host::IoKind::NotFound)
        return std::nullopt;
      return host::describe(metadata.error());
    }
    if (metadata->type == host::fs::FileType::Symlink)
      return std::string(kLinkRefused);
  }
  return std::nullopt;
}

std::optional<std::string> stored_form(std::string_view name, std::string_view text,
                                       const Redactor& redactor) {
  // A JSON copy keeps its form: a value in a JSON string ends with the string.
  const EntryForm form = is_json_name(name) ? EntryForm::Json : EntryForm::Text;
  std::string stored = redact(blanked_as(text, form), redactor);
  // Bytes that, read another way, give back what the passes replace are not stored, whatever
  // the text's encoding was taken to be.
  if (revealing_reading(stored, form, redactor, text))
    return std::nullopt;
  return stored;
}

void add_entry(SupportReport& report, std::string_view name, std::string_view text,
               std::optional<std::string_view> note) {
  const std::uint64_t room =
      report.bytes_used > kReportBudget ? 0 : kReportBudget - report.bytes_used;
  // With no room left the text would be thrown away whole (only the cut note stays), so it is
  // not anonymised at all; anonymising keeps an empty text empty and a non-empty one non-empty.
  std::string final_text;
  bool cut_here = note.has_value() || !text.empty();
  if (room > 0) {
    std::optional<std::string> stored = stored_form(name, text, report.redactor);
    if (!stored)
      return refuse_game_file(report, name, logs::kUnclearRefused);
    final_text = std::move(*stored);
    // The note is the report's own line.
    if (note)
      final_text = fmt::format("{}\n{}", *note, final_text);
    cut_here = final_text.size() > room;
  }
  // Names come from folders as raw bytes and may hold anything a file name can.
  const std::string entry_name =
      take_unique_name(report.taken_names, safe_entry_name(name, report.redactor));
  if (cut_here) {
    std::size_t cut = room > 64 ? static_cast<std::size_t>(room - 64) : 0;
    while (cut > 0 && (static_cast<unsigned char>(final_text[cut]) & 0xC0) == 0x80)
      --cut;
    final_text.resize(cut);
    final_text += kCutNote;
    // The line names the entry exactly as stored: the stored name is blanked and anonymised
    // already, and blanking it again would take "token=redacted" and the ":" after it.
    report.not_readable.push_back(
        fmt::format("{}: cut, the report reached its size limit", entry_name));
  }
  report.bytes_used += final_text.size();
  report.entries.push_back(ReportEntry{entry_name, std::move(final_text)});
}

namespace {

// The game folder as the link guard walks it: its canonical form, since a game folder reached
// through a link is the user's own choice.
std::filesystem::path guarded_root(const std::filesystem::path& folder) {
  return host::fs::canonical(folder).value_or(folder);
}

}  // namespace

Result<std::optional<LogTail>> read_tail(const std::filesystem::path& path, std::uint64_t limit) {
  auto metadata = host::fs::lstat(path);
  if (!metadata) {
    if (metadata.error().kind == host::IoKind::NotFound)
      return std::nullopt;
    return std::unexpected(util::error_from_io(metadata.error()));
  }
  if (metadata->type == host::fs::FileType::Symlink)
    return std::unexpected(Error(ErrorCode::Refused, std::string(kLinkRefused)));
  if (metadata->type == host::fs::FileType::Directory)
    return std::unexpected(Error(ErrorCode::InvalidArgument, "not a file"));
  // Opened without following a final link: one put there after the look above is refused.
  auto file = host::fs::open_read(path, true);
  if (!file) {
    if (file.error().kind == host::IoKind::NotFound)
      return std::nullopt;
    // A no-follow open that fails on what is now a link met a link planted since the look.
    if (auto now = host::fs::lstat(path); now && now->type == host::fs::FileType::Symlink)
      return std::unexpected(Error(ErrorCode::Refused, std::string(kLinkRefused)));
    return std::unexpected(util::error_from_io(file.error()));
  }
  // A lone CR ends a line here: joined, the pieces of a redrawn line could glue a Steam id to
  // other digits or a name to other letters, out of the anonymiser's reach. It ends one where
  // the window is cut too, so a window that starts inside such a line drops that piece (a
  // credential's value without its name) rather than keep it.
  auto window = logs::read_log_window(*file, path, std::nullopt, limit,
                                      logs::CarriageReturns::LoneEndLines);
  if (!window) {
    // The file went away between the look and the read: nothing is there.
    if (window.error().code == ErrorCode::NotFound)
      return std::nullopt;
    return std::unexpected(Error(window.error().code, window.error().message));
  }
  return LogTail{std::move(window->text), window->incomplete};
}

std::optional<std::string> add_log_tail(SupportReport& report, std::string_view relative,
                                        std::uint64_t limit) {
  if (!report.game_folder)
    return std::nullopt;
  const std::string name = fmt::format("game/{}", relative);
  const std::filesystem::path root = guarded_root(*report.game_folder);
  if (auto refused = refused_game_path(root, relative)) {
    refuse_game_file(report, name, *refused);
    return std::nullopt;
  }
  auto tail = read_tail(game_path(root, relative), limit);
  if (!tail) {
    refuse_game_file(report, name, tail.error().message);
    return std::nullopt;
  }
  if (!*tail)
    return std::nullopt;
  add_tail_entry(report, name, **tail, limit);
  return std::move((*tail)->text);
}

void add_tail_entry(SupportReport& report, std::string_view name, const LogTail& tail,
                    std::uint64_t limit) {
  if (tail.incomplete) {
    const std::string note = fmt::format("... (older lines left out: the last {} only)",
                                         util::format_size(limit));
    add_entry(report, name, tail.text, note);
  } else {
    add_entry(report, name, tail.text);
  }
}

void copy_game_file(SupportReport& report, std::string_view relative) {
  if (!report.game_folder)
    return;
  const std::string name = fmt::format("game/{}", relative);
  auto refuse = [&](std::string_view why) { refuse_game_file(report, name, why); };
  const std::filesystem::path root = guarded_root(*report.game_folder);
  if (auto refused = refused_game_path(root, relative))
    return refuse(*refused);
  const std::filesystem::path path = game_path(root, relative);
  auto metadata = host::fs::lstat(path);
  if (!metadata) {
    if (metadata.error().kind != host::IoKind::NotFound)
      refuse(host::describe(metadata.error()));
    return;
  }
  if (metadata->type == host::fs::FileType::Symlink)
    return refuse(kLinkRefused);
  if (metadata->type == host::fs::FileType::Directory)
    return refuse("not a file");
  auto file = host::fs::open_read(path, true);
  if (!file) {
    if (file.error().kind != host::IoKind::NotFound)
      refuse(host::describe(file.error()));
    return;
  }
  auto bytes = host::fs::read_up_to(file->get(), kCopyLimit + 1);
  if (!bytes)
    return refuse(host::describe(bytes.error()));
  const bool cut = bytes->size() > kCopyLimit;
  if (cut)
    bytes->resize(kCopyLimit);
  std::expected<std::string, std::string_view> decoded = decode_copy(*bytes);
  if (!decoded)
    return refuse(decoded.error());
  std::string text = logs::lone_carriage_returns_as_line_feeds(std::move(*decoded));
  if (is_json_name(name)) {
    std::optional<std::string> pretty;
    if (!cut) {
      if (auto value = json::parse(text)) {
        redact_json_value(*value);
        pretty = json::to_pretty_text(*value);
      }
    }
    text = pretty ? std::move(*pretty) : blank_json_lines(text);
  }
  if (cut) {
    const std::string note =
        fmt::format("... (only the first {} of this file)", util::format_size(kCopyLimit));
    add_entry(report, name, text, note);
  } else {
    add_entry(report, name, text);
  }
}

}  // namespace quol::report
