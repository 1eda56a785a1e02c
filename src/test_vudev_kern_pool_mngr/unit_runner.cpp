/*
 * Runs a list of named test bodies in order and prints a verdict for each. A failed check throws
 * AssertionError through assertionFailed; runSuite catches it, like other exceptions, prints what
 * it carried and goes on with the next test, so one failure does not hide the rest. Its result is
 * the number of failed tests.
 */
#include "unit_runner.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "orvane_native/output.hpp"

namespace selfcheck {

namespace {

using orvane::native::printLine;

std::string typeName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates with malloc, so the buffer is released with free; on failure the raw
  // name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? demangled.get() : type.name();
}

std::string baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

struct Failure {
  std::string trace;  // empty when the error carries none
  std::string note;
};

Failure describe(const std::exception& e, const std::string& trace) {
  // typeid on the reference gives the thrown object's real type, not std::exception.
  return {trace, "Unhandled exception: " + std::string(e.what()) + " [" +
                     typeName(typeid(e)) + "]"};
}

void report(const Failure& failure) {
  if (!failure.trace.empty()) printLine(failure.trace);
  printLine("    " + failure.note);
}

}  // namespace

[[noreturn]] void assertionFailed(const char* file, int line, const char* expr,
                                  const std::string& text) {
  throw AssertionError(baseName(file) + ":" + std::to_string(line) + " `" + expr +
                       "` " + text);
}

int runSuite(const std::string& suiteName, const std::vector<TestCase>& tests) {
  printLine("");
  printLine("[Suite] " + suiteName);
  int failed = 0;
  for (const TestCase& test : tests) {
    bool passed = true;
    try {
      test.body();
    } catch (const AssertionError& e) {
      // This handler must come before the one for std::exception, which would also match.
      report(describe(e, "  raised by selfcheck::assertionFailed"));
      passed = false;
    } catch (const std::exception& e) {
      report(describe(e, ""));
      passed = false;
    } catch (...) {
      printLine("    Unhandled exception: unknown error [unknown]");
      passed = false;
    }
    failed += passed ? 0 : 1;
    printLine(std::string("  [") + (passed ? "OK" : "FAILED") + "] " + test.name);
  }
  return failed;
}

}  // namespace selfcheck
