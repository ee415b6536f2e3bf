// Command lines written as one text in tests.
#pragma once

#include <sstream>
#include <string>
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

// The words joined by single spaces, for test traces.
inline std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& arg : args)
    out += (out.empty() ? "" : " ") + arg;
  return out;
}

}  // namespace quol::test
