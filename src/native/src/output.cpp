/*
 * Prints lines on the C library's standard output and formats integer lists.
 */
#include "orvane_native/output.hpp"

#include <cstdio>

namespace orvane::native {

void printLine(const std::string& text) {
    // One lock over all three steps keeps other threads' output from splitting a line.
    flockfile(stdout);
    fwrite(text.data(), 1, text.size(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
    funlockfile(stdout);
}

std::string listText(const std::vector<int64_t>& xs) {
    std::string s = "@[";
    for (size_t i = 0; i < xs.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(xs[i]);
    }
    return s + "]";
}

std::string listText(const std::vector<std::vector<int64_t>>& xss) {
    std::string s = "@[";
    // {{1, 2}, {}} becomes "@[@[1, 2], @[]]".
    for (size_t i = 0; i < xss.size(); ++i) {
        if (i) s += ", ";
        s += listText(xss[i]);
    }
    return s + "]";
}

}  // namespace orvane::native
