// Fuzzes the command-line parser: the input is a list of arguments separated by NUL bytes. Any
// list must end in a Command or in a parser answer, never in a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quolctl/command.hpp"
#include "quolctl/dispatch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  if (size > 0) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (true) {
      const std::size_t end = rest.find('\0');
      args.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos)
        break;
      rest.remove_prefix(end + 1);
    }
  }
  auto parsed = quol::cli::parse_command_line(args, {.out = true, .err = false});
  if (auto* command = std::get_if<quol::cli::Command>(&parsed)) {
    static_cast<void>(quol::cli::command_name(*command));
    static_cast<void>(quol::cli::takes_data_folder_lock(*command));
  } else if (std::get<quol::cli::ParserExit>(parsed).text.empty()) {
    __builtin_trap();  // every parser answer says something
  }
  return 0;
}
