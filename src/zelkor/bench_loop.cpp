/*
 * Times repeated solves made directly on MiniSat or CaDiCaL. direct_solve_loop checks its
 * arguments and picks a loop by engine name; the loop range-checks the literals through top_var,
 * loads the clauses into a fresh solver and only then starts the clock, so loading is not counted.
 * The answers of the solves are dropped, since only the elapsed time matters.
 */
#include "bench_loop.hpp"

#include "engine.hpp"

#include <cadical.hpp>
#include <minisat/core/Solver.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace zelkor {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// MiniSat numbers variables from 0, so -3 becomes variable 2 with the sign set. A literal 0 would
// give variable -1, so top_var must have checked the lists first.
Minisat::Lit minisat_lit(int lit) { return Minisat::mkLit(std::abs(lit) - 1, lit < 0); }

int top_var(const std::vector<std::vector<int>>& sets) {
    int top = 0;
    for (const auto& s : sets)
        for (int l : s) {
            // The range test comes before std::abs, whose result for INT_MIN would not fit in an
            // int.
            if (l == 0 || l < -kMaxVar || l > kMaxVar)
                throw std::invalid_argument("literal " + std::to_string(l) + " out of range");
            top = std::max(top, std::abs(l));
        }
    return top;
}

double minisat_loop(const std::vector<std::vector<int>>& clauses,
                    const std::vector<std::vector<int>>& sets, int64_t calls) {
    Minisat::Solver s;
    // Assumptions may name variables that no clause mentions, and MiniSat needs them created
    // before use, so both lists count.
    int top = std::max(top_var(clauses), top_var(sets));
    while (s.nVars() < top) s.newVar();
    Minisat::vec<Minisat::Lit> buf;
    for (const auto& c : clauses) {
        buf.clear();
        for (int l : c) buf.push(minisat_lit(l));
        s.addClause_(buf);
    }
    auto start = Clock::now();
    for (int64_t i = 0; i < calls; ++i) {
        const auto& as = sets[static_cast<size_t>(i) % sets.size()];
        buf.clear();
        for (int l : as) buf.push(minisat_lit(l));
        s.budgetOff();
        s.solveLimited(buf);
    }
    return seconds_since(start);
}

double cadical_loop(const std::vector<std::vector<int>>& clauses,
                    const std::vector<std::vector<int>>& sets, int64_t calls) {
    CaDiCaL::Solver s;
    // Called only for the range check; CaDiCaL creates variables as they are first mentioned.
    top_var(clauses);
    top_var(sets);
    for (const auto& c : clauses) {
        for (int l : c) s.add(l);
        s.add(0);
    }
    auto start = Clock::now();
    for (int64_t i = 0; i < calls; ++i) {
        // CaDiCaL forgets assumptions after each solve, so they are given again every round. With
        // 3 sets, call 4 uses set 1.
        for (int l : sets[static_cast<size_t>(i) % sets.size()]) s.assume(l);
        s.solve();
    }
    return seconds_since(start);
}

}  // namespace

double direct_solve_loop(const std::string& engine, const std::vector<std::vector<int>>& clauses,
                         const std::vector<std::vector<int>>& assumption_sets, int64_t calls) {
    if (assumption_sets.empty()) throw std::invalid_argument("no assumption sets given");
    if (calls < 0) throw std::invalid_argument("call count must be non-negative");
    if (engine == "minisat") return minisat_loop(clauses, assumption_sets, calls);
    if (engine == "cadical") return cadical_loop(clauses, assumption_sets, calls);
    throw std::invalid_argument("unknown engine '" + engine + "'");
}

}  // namespace zelkor
