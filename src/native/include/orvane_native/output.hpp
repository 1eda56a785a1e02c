// Native output: text goes to the process's standard output through the C
// library's stream (locked, written with a newline, flushed), bypassing the
// interpreter's sys.stdout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::native {

void printLine(const std::string& text);

// List notation of native output: "@[" elements joined by ", " "]".
std::string listText(const std::vector<int64_t>& xs);
std::string listText(const std::vector<std::vector<int64_t>>& xss);

}  // namespace orvane::native
