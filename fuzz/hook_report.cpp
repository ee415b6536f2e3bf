// Fuzzes the hook report reader: any bytes give a report of format 1 or one Parse or Unsupported
// error with the report's name first; a report gives at most 512 hooked symbols, none of them
// the framework's own, each with at most 16 owners, and reads the same again from its bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "jsonc_support.hpp"
#include "manage/compat/hooks.hpp"

using quol::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quol;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto state = compat::parse_hooks_json(bytes);
  if (!state) {
    const Error& e = state.error();
    check((e.code == ErrorCode::Parse && e.message.starts_with("hooks.json: ")) ||
              (e.code == ErrorCode::Unsupported && e.message.starts_with("hooks.json format ")),
          "error form");
    return 0;
  }
  check(state->format == 1, "format");
  const auto symbols = compat::hooked_symbols(*state);
  check(symbols.size() <= 512, "symbol count");
  for (const Overlap& overlap : symbols) {
    check(overlap.owners.size() <= 16, "owners");
    check(!overlap.foreign || !overlap.foreign->own, "not own");
  }
  const auto again = records::hooks_state_from_slice(bytes);
  check(again && *again == *state, "reads again");
  return 0;
}
