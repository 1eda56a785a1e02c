/*
 * Runs the engine operations on a MiniSat solver. MinisatEngine translates DIMACS literals into
 * the shared buffer buf_ and hands them to Core, which subclasses the solver to reach its trail,
 * saved phases and interrupt flag. A solve may redraw phases, sets the conflict budget, searches,
 * completes a partial model if variables were excluded from decisions, and lifts the budget again.
 * Because clauses, assumptions and propagation share buf_, each operation refills it first.
 */
#include "minisat_engine.hpp"

#include <minisat/core/Solver.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

namespace zelkor {
namespace {

using Minisat::lbool;
using Minisat::Lit;
using Minisat::vec;

inline Lit to_lit(int lit) { return Minisat::mkLit(std::abs(lit) - 1, lit < 0); }
// Inverse of to_lit: variable 2 with the sign set becomes -3.
inline int to_dimacs(Lit p) { return Minisat::sign(p) ? -(Minisat::var(p) + 1) : Minisat::var(p) + 1; }

// MiniSat reports exhausted memory with its own exception type.
template <class F>
auto guard_memory(F&& f) -> decltype(f()) {
    // Turning the exception into std::bad_alloc lets callers handle it like any other failed
    // allocation, without knowing MiniSat's types.
    try {
        return f();
    } catch (Minisat::OutOfMemoryException&) {
        throw std::bad_alloc();
    }
}

class Core : public Minisat::Solver {
public:
    void grow_to(int n) {
        while (nVars() < n) newVar();
    }

    bool propagate_from_root(const vec<Lit>& assumps, std::vector<int>& implied) {
        implied.clear();
        // `ok` is false once the clauses contradict each other at the root; there is nothing left
        // to propagate.
        if (!ok) return false;
        bool consistent = true;
        for (int i = 0; i < assumps.size(); ++i) {
            Lit p = assumps[i];
            // An earlier assumption already forces the opposite value. With clause (-1 2) and
            // assumptions 1, -2, deciding 1 sets 2, so -2 is false here.
            if (value(p) == l_False) {
                consistent = false;
                break;
            }
            if (value(p) == l_True) {
                // Listed once even when given twice; `seen` is idle here.
                Minisat::Var v = Minisat::var(p);
                // A literal true at the root lies before trail_lim[0] and would be missed by the
                // trail copy below, so it is recorded now. One that is true at a higher level is
                // picked up by that copy.
                if (level(v) == 0 && !seen[v]) {
                    seen[v] = 1;
                    implied.push_back(to_dimacs(p));
                }
                continue;
            }
            // Each open assumption gets its own decision level, then unit propagation runs to its
            // end. CRef_Undef means no clause was violated.
            newDecisionLevel();
            uncheckedEnqueue(p);
            if (Minisat::Solver::propagate() != Minisat::CRef_Undef) {
                consistent = false;
                break;
            }
        }
        // MiniSat's conflict analysis expects `seen` to be all zero. At this point `implied` holds
        // just the root literals marked above, so clearing those restores it.
        for (int lit : implied) seen[std::abs(lit) - 1] = 0;
        if (decisionLevel() > 0) {
            // trail_lim[0] is the trail length when the first assumption was decided, so
            // everything from there on follows from the assumptions. It must be copied before
            // cancelUntil(0) takes it off the trail.
            for (int i = trail_lim[0]; i < trail.size(); ++i) implied.push_back(to_dimacs(trail[i]));
            cancelUntil(0);
        }
        return consistent;
    }

    void root_literals(std::vector<int>& out) const {
        // With no decision level open, the whole trail belongs to the root.
        int end = trail_lim.size() > 0 ? trail_lim[0] : trail.size();
        out.clear();
        out.reserve(end);
        for (int i = 0; i < end; ++i) out.push_back(to_dimacs(trail[i]));
    }

    // Re-draws each saved phase with probability `freq` before a solve.
    void scramble_phases(double freq) {
        for (int v = 0; v < nVars(); ++v)
            if (drand(random_seed) < freq) polarity[v] = static_cast<char>(irand(random_seed, 2));
    }

    // A satisfiable search leaves variables that are excluded from decisions
    // and not implied unassigned. They read as false when every clause holds
    // that way; otherwise the search runs again with every variable
    // decidable, so a satisfiable answer always comes with a model of the
    // whole formula.
    lbool settle_unassigned(const vec<Lit>& assumps) {
        if (dec_vars == static_cast<uint64_t>(nVars())) return l_True;  // all decidable
        std::vector<Minisat::Var> open;
        for (int v = 0; v < model.size(); ++v)
            if (model[v] == l_Undef) open.push_back(v);
        if (open.empty()) return l_True;
        // Written into the model itself, so read_model sees these values if the check succeeds.
        for (Minisat::Var v : open) model[v] = l_False;
        if (all_clauses_hold()) return l_True;
        std::vector<Minisat::Var> excluded;
        for (int v = 0; v < nVars(); ++v)
            if (!decision[v]) excluded.push_back(v);
        for (Minisat::Var v : excluded) setDecisionVar(v, true);
        // The conflict budget is stored as an absolute count, so this second search spends only
        // what the first one left and may end undecided. The exclusions are put back whatever it
        // returns.
        lbool r = solveLimited(assumps);
        for (Minisat::Var v : excluded) setDecisionVar(v, false);
        return r;
    }

    // MiniSat's saved phase: true means the negative literal.
    void save_phase(Lit p) { polarity[Minisat::var(p)] = static_cast<char>(Minisat::sign(p)); }

    void set_seed(double seed) { random_seed = seed; }
    void set_rnd_freq(double freq) { random_var_freq = freq; }

    // Called from other threads while a search polls the flag, which is a plain bool in MiniSat;
    // hence the atomic builtin.
    void raise_interrupt() noexcept { __atomic_store_n(&asynch_interrupt, true, __ATOMIC_SEQ_CST); }
    void drop_interrupt() noexcept { __atomic_store_n(&asynch_interrupt, false, __ATOMIC_SEQ_CST); }

    bool all_clauses_hold() const;

    void set_budget(int64_t budget) {
        if (budget < 0) {
            budgetOff();
            return;
        }
        // MiniSat adds the budget to the conflicts counted so far, and that sum must not overflow.
        // After 10 conflicts a budget of INT64_MAX is cut by 10, so the sum is exactly INT64_MAX.
        int64_t room = std::numeric_limits<int64_t>::max() - static_cast<int64_t>(conflicts);
        setConfBudget(std::min(budget, room));
    }
};

bool Core::all_clauses_hold() const {
    // Learnt clauses follow from these and need no check. Unit clauses are not stored here; they
    // sit on the trail and so already have a model value.
    for (int i = 0; i < clauses.size(); ++i) {
        const Minisat::Clause& c = ca[clauses[i]];
        bool holds = false;
        // The xor flips the variable's value for a negative literal, so the result is the truth
        // value of the literal.
        for (int j = 0; j < c.size() && !holds; ++j)
            holds = (model[Minisat::var(c[j])] ^ Minisat::sign(c[j])) == l_True;
        if (!holds) return false;
    }
    return true;
}

class MinisatEngine final : public Engine {
public:
    void declare_vars(int n) override {
        guard_memory([&] { core_.grow_to(n); });
    }

    void add_clause(const int* lits, size_t n) override {
        buf_.clear();
        for (size_t i = 0; i < n; ++i) buf_.push(to_lit(lits[i]));
        // The returned false for a contradiction can be dropped: MiniSat remembers it and the next
        // solve answers unsatisfiable.
        guard_memory([&] { return core_.addClause_(buf_); });
    }

    Status solve(const std::vector<int>& assumptions, int64_t conf_budget) override {
        to_vec(assumptions);
        if (pol_freq_ > 0) core_.scramble_phases(pol_freq_);
        core_.set_budget(conf_budget);
        lbool r = guard_memory([&] {
            // solveLimited copies the assumptions and leaves buf_ intact, so settle_unassigned can
            // search again under the same ones.
            lbool first = core_.solveLimited(buf_);
            return first == l_True ? core_.settle_unassigned(buf_) : first;
        });
        core_.budgetOff();
        if (r == l_True) return Status::Sat;
        if (r == l_False) return Status::Unsat;
        return Status::Unknown;
    }

    bool model_survives_changes() const override { return true; }

    void read_model(int nvars, std::vector<int>& out) override {
        out.resize(nvars);
        for (int v = 0; v < nvars; ++v) {
            // Variables past the end of the model, or left undefined in it, read as false.
            bool t = v < core_.model.size() && core_.model[v] == l_True;
            out[v] = t ? v + 1 : -(v + 1);
        }
    }

    void read_core(const std::vector<int>& assumptions, std::vector<int>& out) override {
        // The final conflict holds the negations of the failed assumptions.
        out.clear();
        // One mark per literal, at index 2 * variable + sign, so -3 uses slot 5. 0 means not in
        // the conflict, 1 in it, 2 already listed, which keeps a repeated assumption from
        // appearing twice.
        marks_.assign(2 * static_cast<size_t>(core_.nVars()), 0);
        for (int i = 0; i < core_.conflict.size(); ++i) marks_[Minisat::toInt(~core_.conflict[i])] = 1;
        for (int a : assumptions) {
            uint8_t& m = marks_[Minisat::toInt(to_lit(a))];
            if (m == 1) {
                out.push_back(a);
                m = 2;
            }
        }
    }

    bool propagate(const std::vector<int>& assumptions, std::vector<int>& implied) override {
        to_vec(assumptions);
        return guard_memory([&] { return core_.propagate_from_root(buf_, implied); });
    }

    void root_literals(std::vector<int>& out) override { core_.root_literals(out); }

    // MiniSat's generator needs a seed in [1, 2^31 - 2].
    void set_seed(uint64_t seed) override {
        // Seed 0 gives 1 and 2147483645 gives 2147483646, the two ends of the range. A seed of 0
        // must be avoided because the generator multiplies its state and would stay at 0.
        core_.set_seed(static_cast<double>(1 + seed % 2147483646ULL));
    }
    void set_random_var_freq(double freq) override { core_.set_rnd_freq(freq); }
    void set_random_pol_freq(double freq) override { pol_freq_ = freq; }
    // The saved phase, which later searches overwrite as usual.
    void set_phase(int lit) override { core_.save_phase(to_lit(lit)); }
    void set_decision_var(int var, bool decide) override { core_.setDecisionVar(var - 1, decide); }
    // A running total over all solves, not the count of the last one.
    uint64_t conflicts() const override { return core_.conflicts; }

    void interrupt() noexcept override { core_.raise_interrupt(); }
    void clear_interrupt() noexcept override { core_.drop_interrupt(); }

private:
    void to_vec(const std::vector<int>& lits) {
        buf_.clear();
        for (int l : lits) buf_.push(to_lit(l));
    }

    Core core_;
    vec<Lit> buf_;
    std::vector<uint8_t> marks_;
    double pol_freq_ = 0.0;
};

}  // namespace

std::unique_ptr<Engine> make_minisat_engine() {
    return std::make_unique<MinisatEngine>();
}

}  // namespace zelkor
