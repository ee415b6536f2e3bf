// The collected files of a support report: a game-folder file copied into an entry (its first
// 1 MiB, secret JSON values blanked), and every entry added within the report's 6 MiB budget,
// anonymised on the way in. Whatever cannot be collected becomes a not-readable line; nothing
// here fails.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "manage/foundation/error.hpp"
#include "manage/report/records.hpp"

namespace quol::report {

inline constexpr std::uint64_t kCopyLimit = 1024 * 1024;         // one game-folder copy
inline constexpr std::uint64_t kReportBudget = 6 * 1024 * 1024;  // all entry texts
inline constexpr std::string_view kCutNote = "\n... (the report's size limit cut this file)\n";

// The folder joined with each "/"-separated piece of `relative` in turn.
std::filesystem::path game_path(const std::filesystem::path& folder, std::string_view relative);

// Why a path below the game folder must not be read: "parent traversal is not allowed" when a
// component is "..", "a link, not followed" when any component below `root` is a link, else the
// system's message of a failed inspection; none when it may be read (a missing component
// included). `root` is the game folder's canonical form.
std::optional<std::string> refused_game_path(const std::filesystem::path& root,
                                             std::string_view relative);

// A shared reader of the game-folder file at `relative` (`read`, returning a `Result`) behind the
// link guard: when `refused_game_path` refuses the path, an error with code Refused and its
// reason instead, so that a refused file takes the reader's own failure path in the report.
template <class Read>
auto read_guarded(const std::filesystem::path& root, std::string_view relative, Read&& read)
    -> decltype(read()) {
  if (auto refused = refused_game_path(root, relative))
    return std::unexpected(Error(ErrorCode::Refused, std::move(*refused)));
  return read();
}

// The text as an entry named `name` stores it: its credential values blanked
// (`blank_json_credentials` when the name ends with ".json" in any case, else
// `blank_credentials`) and anonymised. None when that text, read another way its bytes could be
// read, still gives back what those passes replace (`revealing_reading`).
std::optional<std::string> stored_form(std::string_view name, std::string_view text,
                                       const Redactor& redactor);

// Adds an entry under the name made safe (`safe_entry_name`: decoded, anonymised, control
// characters replaced) and unique (`take_unique_name`): the text in its `stored_form`, the note
// (not anonymised) as its first line, then cut to the room left in the budget less 64 bytes at a
// character boundary with the cut note and the not-readable line "{stored name}: cut, the
// report reached its size limit". When the text has no stored form, no entry is added, and the
// not-readable line "{name}: could not read: a text of unclear encoding, not decoded" stands in
// its place.
void add_entry(SupportReport& report, std::string_view name, std::string_view text,
               std::optional<std::string_view> note = std::nullopt);

// The bytes of a copied file as UTF-8 text, as `host::unicode::text_form` of its first bytes
// shows them: UTF-16 (after its mark, or without one) decoded, UTF-8 with its byte-order mark
// dropped, lossy either way (invalid sequences, unpaired surrogates and an odd last byte as
// U+FFFD); carriage returns kept. A UTF-32 text, or one that cannot be read with confidence, is
// not read: the error is why (`logs::refused_form`). With `EightBit::ListFile` a text that is
// neither UTF-16 nor refused is read as list files are (`chain::decode_list_bytes`: code page
// 1252 when it is not valid UTF-8).
enum class EightBit : std::uint8_t { Utf8, ListFile };
std::expected<std::string, std::string_view> decode_copy(std::string_view bytes,
                                                         EightBit reading = EightBit::Utf8);

// Copies the game-folder file at `relative` into the entry "game/{relative}": nothing without a
// game folder or for a missing file; "game/{relative}: could not read: {why}" for a link at any
// component below the game folder, a folder, a FIFO or other special file, a failed read, a
// UTF-32 text or one that cannot be read with confidence. The copy keeps the first 1 MiB (with a
// note when cut), is decoded by `decode_copy`, has each CR LF made LF and each lone carriage
// return made a line feed (`logs::lone_carriage_returns_as_line_feeds`), and has the secret
// JSON values of a ".json" file (any case) blanked: as a value written pretty when it is whole
// and parses, else line by line.
void copy_game_file(SupportReport& report, std::string_view relative);

// The end of a log as whole lines, and whether earlier lines were left out.
struct LogTail {
  std::string text;
  bool incomplete = false;
  bool operator==(const LogTail&) const = default;
};

// The last `limit` bytes of the log at `path` as whole lines (lossy UTF-8, a UTF-16 log decoded,
// the CR of each CR LF removed and each lone carriage return a line end, also where the window
// is cut: `logs::read_log_window` with `logs::CarriageReturns::LoneEndLines`): none when nothing
// is there; an error whose message says why it cannot be read ("a link, not followed" for a
// link at the path itself, "not a file" for a folder, else the reader's message,
// `logs::kUtf32Refused` for a UTF-32 log and `logs::kUnclearRefused` for one that cannot be read
// with confidence).
Result<std::optional<LogTail>> read_tail(const std::filesystem::path& path, std::uint64_t limit);

// Adds the tail of the game-folder log at `relative` as the entry "game/{relative}", with the
// note "... (older lines left out: the last {limit} only)" when earlier lines were left out, and
// returns the tail's text as read (not anonymised), also when `add_entry` leaves the entry out.
// Nothing without a game folder or for a missing file; "game/{relative}: could not read: {why}"
// for a link at any component below the game folder or a failed read; none returned in these
// cases.
std::optional<std::string> add_log_tail(SupportReport& report, std::string_view relative,
                                        std::uint64_t limit);

// Adds a tail read with `limit` as the entry `name`, with the note "... (older lines left out:
// the last {limit} only)" when earlier lines were left out.
void add_tail_entry(SupportReport& report, std::string_view name, const LogTail& tail,
                    std::uint64_t limit);

}  // namespace quol::report
