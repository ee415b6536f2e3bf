// Command lines written as one text in tests, and the lines of a command's output.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quol::test {

// The words of a command line written with spaces between them (no quoting).
inline std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string word; in >> word;)
    out.push_back(word);
  return out;
}

// The lines of a text, without their line feeds (a final line feed ends the last line).
inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// The words joined by single spaces, for test traces.
inline std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& arg : args)
    out += (out.empty() ? "" : " ") + arg;
  return out;
}

}  // namespace quol::test
