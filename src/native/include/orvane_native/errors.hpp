// Native errors shared by every kernel core (no Python types here).
//
// A core throws orvane::native::Error with a kind; the module frame
// (frame.hpp) turns it into an instance of the module's per-kind error
// subclass with the message "Unexpected error encountered: " + what().
//
// The check helpers validate values that arrive from Python once, at the
// boundary, in O(1) each; the inner loops then run without checks.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::native {

enum class ErrorKind {
    Range,     // an index, value, length, strength or bound out of range
    Key,       // a lookup in a native table missed
    Handle,    // a handle of another kind, None, or a released handle
    Overflow,  // a size that does not fit in 64 bits
    Memory,    // an allocation failed
    Runtime,   // anything else
};

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& msg) : std::runtime_error(msg), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }

private:
    ErrorKind kind_;
};

// Thrown by pollInterrupt when a signal handler of the host raised (Ctrl-C):
// the module frame hands that error on as it is.
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
};

// The host's check for pending signals, set by the module frame; true when a
// handler raised. Null: nothing to check (core code run on its own).
using InterruptPoll = bool (*)();

inline InterruptPoll& interruptPoll() {
    static InterruptPoll poll = nullptr;
    return poll;
}

inline void pollInterrupt() {
    InterruptPoll poll = interruptPoll();
    if (poll && poll()) throw Interrupted();
}

// For a long core loop: tick() once per step polls every 2^16 steps, so that
// a walk over billions of tuples still answers Ctrl-C at once.
class InterruptTicker {
public:
    void tick() {
        if (++steps_ == kEvery) {
            steps_ = 0;
            pollInterrupt();
        }
    }

private:
    static constexpr uint32_t kEvery = 1u << 16;
    uint32_t steps_ = 0;
};

[[noreturn]] inline void fail(ErrorKind kind, const std::string& msg) { throw Error(kind, msg); }
[[noreturn]] inline void failRange(const std::string& msg) { throw Error(ErrorKind::Range, msg); }

// Index i must lie in [0, n).
inline void checkIndex(int64_t i, int64_t n, const char* what) {
    if (i < 0 || i >= n)
        failRange(std::string(what) + " " + std::to_string(i) + " out of range [0, " +
                  std::to_string(n) + ")");
}

// Value v named `what` must lie in the closed range [lo, hi].
inline void checkClosed(int64_t v, int64_t lo, int64_t hi, const char* what) {
    if (v < lo || v > hi)
        failRange(std::string(what) + " " + std::to_string(v) + " out of range [" +
                  std::to_string(lo) + ", " + std::to_string(hi) + "]");
}

// Value v of parameter p (domain d) must lie in [0, d), or be -1 when allowUnset.
inline void checkValue(int64_t p, int64_t v, int64_t d, bool allowUnset) {
    if ((v >= 0 && v < d) || (allowUnset && v == -1)) return;
    failRange("value " + std::to_string(v) + " of parameter " + std::to_string(p) +
              " out of range [0, " + std::to_string(d) + ")");
}

inline void checkLength(size_t got, size_t want, const char* what) {
    if (got != want)
        failRange(std::string(what) + " has length " + std::to_string(got) + ", expected " +
                  std::to_string(want));
}

// Every domain size must be at least 1.
inline void checkDomains(const std::vector<int64_t>& domains) {
    for (size_t p = 0; p < domains.size(); ++p)
        if (domains[p] < 1)
            failRange("domain size " + std::to_string(domains[p]) + " of parameter " +
                      std::to_string(p) + " must be at least 1");
}

// A row: one entry per parameter, each -1 or a value of its domain.
inline void checkRow(const std::vector<int64_t>& row, const std::vector<int64_t>& domains) {
    checkLength(row.size(), domains.size(), "test row");
    for (size_t p = 0; p < row.size(); ++p)
        checkValue(static_cast<int64_t>(p), row[p], domains[p], true);
}

}  // namespace orvane::native
