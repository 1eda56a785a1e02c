// The primitive operations every SAT engine offers to `Solver`.
//
// Literals are DIMACS integers (v or -v, v >= 1). `Solver` validates every
// literal and declares every variable before it reaches an engine, so an
// engine may assume 1 <= |lit| <= the highest variable it was told about.
// An engine that cannot do an operation soundly throws `Unsupported`.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelkor {

// Highest variable number accepted (2 * var + 1 still fits in an int).
constexpr int kMaxVar = (1 << 30) - 1;

enum class Status { Unknown, Sat, Unsat };

// An operation the engine has no sound way to perform.
class Unsupported : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Builds the message "<operation> is not supported by <label>: <reason>".
inline Unsupported unsupported(const std::string& operation, const std::string& label,
                               const std::string& reason) {
    return Unsupported(operation + " is not supported by " + label + ": " + reason);
}

class Engine {
public:
    virtual ~Engine() = default;

    // Variables 1..n exist after this call (engines may defer the work
    // until the next solve).
    virtual void declare_vars(int n) = 0;
    virtual void add_clause(const int* lits, size_t n) = 0;

    // conf_budget < 0 means no conflict budget.
    virtual Status solve(const std::vector<int>& assumptions, int64_t conf_budget) = 0;

    // False when the last model is lost as soon as the clause set, the
    // variables or the options change; `Solver` then copies it first.
    virtual bool model_survives_changes() const = 0;
    // After Sat: the values of variables 1..nvars as +v / -v.
    virtual void read_model(int nvars, std::vector<int>& out) = 0;
    // After Unsat: the given assumptions that take part in the refutation,
    // as given, in their order, each at most once.
    virtual void read_core(const std::vector<int>& assumptions, std::vector<int>& out) = 0;

    // Unit propagation from the root under `assumptions`; false on conflict.
    // `implied` receives every literal set by it, assumptions included.
    virtual bool propagate(const std::vector<int>& assumptions, std::vector<int>& implied) = 0;
    // The literals fixed at the root (decision level 0).
    virtual void root_literals(std::vector<int>& out) = 0;

    virtual void set_seed(uint64_t seed) = 0;
    virtual void set_random_var_freq(double freq) = 0;
    virtual void set_random_pol_freq(double freq) = 0;
    virtual void set_decision_var(int var, bool decide) = 0;
    // A hint: the value the next search tries first for the literal's variable.
    virtual void set_phase(int lit) = 0;
    virtual uint64_t conflicts() const = 0;

    // Both may be called from any thread, also while `solve` runs.
    virtual void interrupt() noexcept = 0;
    virtual void clear_interrupt() noexcept = 0;
};

}  // namespace zelkor
