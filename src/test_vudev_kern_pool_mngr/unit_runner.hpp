// A small unit-test runner: named suites and tests, failure notes and a
// console report written straight to the process's standard output.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace selfcheck {

// Raised by ORVANE_CHECK when the asserted expression is false.
class AssertionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void assertionFailed(const char* file, int line, const char* expr,
                                  const std::string& text);

struct TestCase {
  std::string name;
  std::function<void()> body;
};

// Runs every test in order and reports each; returns the number that failed.
int runSuite(const std::string& suiteName, const std::vector<TestCase>& tests);

}  // namespace selfcheck

#define ORVANE_CHECK(expr, text)                                        \
  do {                                                                  \
    if (!(expr)) ::selfcheck::assertionFailed(__FILE__, __LINE__, #expr, (text)); \
  } while (0)
