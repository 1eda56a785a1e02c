// One incremental SAT solver over an engine: the semantics that every
// engine shares (variable bookkeeping, literal checks, assumptions that last
// one call, conflict budget, model and core of the last call, a pending
// interrupt, protection against use from two threads at once).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine.hpp"

namespace zelkor {

// The solver is in use by another thread.
class Busy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Solver {
public:
    explicit Solver(std::unique_ptr<Engine> engine);

    int max_var() const { return max_var_.load(std::memory_order_relaxed); }
    int new_var();
    // Variables 1..n exist afterwards (n < 0 is an error).
    void reserve_vars(int64_t n);

    void add_clause(const std::vector<int>& lits);
    // Clause i is flat[ends[i-1] .. ends[i]); all are checked before any is added.
    void add_clauses(const std::vector<int>& flat, const std::vector<size_t>& ends);

    // `limited` applies the budget of set_conf_budget; a plain solve runs without it.
    Status solve(const std::vector<int>& assumptions, bool limited);
    void set_conf_budget(int64_t budget);

    // Copy the model (after Sat) or the core (after Unsat) of the last call
    // into `out`; false when the last call gave none.
    bool model(std::vector<int>& out);
    bool core(std::vector<int>& out);

    bool propagate(const std::vector<int>& assumptions, std::vector<int>& implied);
    std::vector<int> trail(int64_t level);

    // Recognised names: "seed", "rnd-freq", "rnd-pol-freq".
    void set_option(const std::string& name, double value);
    void set_seed(uint64_t seed);
    void set_decision_var(int64_t var, bool decide);
    // The value each literal's variable takes first in the next search (a hint).
    void set_phases(const std::vector<int>& lits);
    uint64_t num_conflicts();

    // Thread-safe; pending until clear_interrupt.
    void interrupt() noexcept;
    void clear_interrupt() noexcept;
    bool interrupt_pending() const noexcept { return interrupted_.load(); }

private:
    class Use;  // marks the solver busy for one call

    // Checks every literal, then declares the variables up to the highest.
    void declare_lits(const int* lits, size_t n);
    void grow(int var);
    void keep_model();  // before any change that may drop the engine's model
    void reset_result();

    std::unique_ptr<Engine> engine_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> interrupted_{false};
    std::atomic<int> max_var_{0};  // also read while a solve runs
    int64_t conf_budget_ = -1;
    Status last_ = Status::Unknown;
    int model_vars_ = 0;
    bool model_ready_ = false;
    std::vector<int> model_;
    std::vector<int> core_;
};

}  // namespace zelkor
