// Fuzzes the readers of the runtime's state files: any bytes, stored as `boot.json`,
// `native.json` and `mods.json` of a game folder, either read as a record or fail with one Parse
// error that names no path and agrees with the record reader on the same bytes. A file that
// begins with a byte-order mark never reads. A file that reads is one well-formed JSON document:
// members the record does not declare carry no data and are checked for their form only, so
// their strings may hold bytes that are not UTF-8 and lone surrogates, and their numbers any
// magnitude.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "jsonc_support.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/records/state_files.hpp"
#include "temp_folder.hpp"

namespace {

using quol::fuzz::check;
namespace stdfs = std::filesystem;

template <typename T, typename Reader>
void check_reader(const stdfs::path& game, std::string_view name, std::string_view bytes,
                  Reader read) {
  const stdfs::path file = game / "quol/state" / name;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  auto result = read(game);
  auto direct = quol::json::from_text<T>(bytes);
  if (!result) {
    check(result.error().code == quol::ErrorCode::Parse, "a regular file fails only to parse");
    // The message may quote the input, and the fuzzer learns the folder's path from this very
    // comparison: only a path the input does not hold is one the reader added.
    if (bytes.find(game.string()) == std::string_view::npos)
      check(result.error().message.find(game.string()) == std::string::npos, "no path");
    check(!direct && direct.error().message == result.error().message, "the reader's error");
    return;
  }
  check(result->has_value(), "an existing file is a report");
  check(direct && **result == *direct, "the reader's record");
  check(!bytes.starts_with("\xEF\xBB\xBF"), "no byte-order mark skipped");
  auto form = quol::json::Reader::of_text(bytes);
  check(form.skip() && form.finish(), "strict JSON");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const stdfs::path game = [] {
    stdfs::path folder = quol::fuzz::process_temp_folder("quol-fuzz-state-");
    stdfs::create_directories(folder / "quol/state");
    return folder;
  }();
  check_reader<quol::BootJson>(game, "boot.json", bytes, quol::state::read_boot_json);
  check_reader<quol::NativeJson>(game, "native.json", bytes, quol::state::read_native_json);
  check_reader<quol::ModsJson>(game, "mods.json", bytes, quol::state::read_mods_json);
  return 0;
}
