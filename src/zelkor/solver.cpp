/*
 * Stands between callers and an engine, keeping the rules the engine relies on. An operation
 * typically claims the solver through Use, checks and declares its literals, saves a model the
 * engine is about to lose, and then forwards the work. The outcome of the last solve lives in
 * last_, model_ and core_, which the next solve resets. Only the interrupt calls bypass the claim,
 * as they have to reach a solve that is still running.
 */
#include "solver.hpp"

#include <algorithm>
#include <cstdlib>

namespace zelkor {

class Solver::Use {
public:
    explicit Use(std::atomic<bool>& busy) : busy_(busy) {
        // exchange returns the old value, so of two racing calls just one sees false. The loser
        // throws from the constructor, its destructor never runs, and the winner's claim stays in
        // place.
        if (busy_.exchange(true)) throw Busy("the solver is in use by another call");
    }
    ~Use() { busy_.store(false); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

private:
    std::atomic<bool>& busy_;
};

Solver::Solver(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

// The whole list is checked before anything is declared, so one bad literal leaves the solver
// unchanged. An empty list gives top 0 and grow does nothing.
void Solver::declare_lits(const int* lits, size_t n) {
    int top = 0;
    for (size_t i = 0; i < n; ++i) {
        int l = lits[i];
        if (l == 0) throw std::invalid_argument("literal 0 is not allowed");
        if (l < -kMaxVar || l > kMaxVar)
            throw std::invalid_argument("literal " + std::to_string(l) + " out of range (variables 1.." +
                                        std::to_string(kMaxVar) + ")");
        top = std::max(top, std::abs(l));
    }
    grow(top);
}

void Solver::grow(int var) {
    if (var <= max_var()) return;
    // Must come before declare_vars, since new variables may make the engine drop its model.
    keep_model();
    engine_->declare_vars(var);
    // Stored last, so the old count stands if the engine throws.
    max_var_.store(var, std::memory_order_relaxed);
}

void Solver::keep_model() {
    // Copies at most once per solve; model_ready_ then makes model() use the copy instead of
    // asking the engine.
    if (last_ == Status::Sat && !model_ready_ && !engine_->model_survives_changes()) {
        engine_->read_model(model_vars_, model_);
        model_ready_ = true;
    }
}

void Solver::reset_result() {
    last_ = Status::Unknown;
    model_ready_ = false;
    core_.clear();
}

int Solver::new_var() {
    Use use(busy_);
    int next = max_var() + 1;
    if (next > kMaxVar) throw std::overflow_error("no variable number left");
    grow(next);
    return next;
}

void Solver::reserve_vars(int64_t n) {
    Use use(busy_);
    if (n < 0 || n > kMaxVar)
        throw std::invalid_argument("variable count " + std::to_string(n) + " out of range (0.." +
                                    std::to_string(kMaxVar) + ")");
    grow(static_cast<int>(n));
}

void Solver::add_clause(const std::vector<int>& lits) {
    Use use(busy_);
    declare_lits(lits.data(), lits.size());
    // Needed although grow does the same: grow returns early when the clause brings no new
    // variable.
    keep_model();
    engine_->add_clause(lits.data(), lits.size());
}

void Solver::add_clauses(const std::vector<int>& flat, const std::vector<size_t>& ends) {
    Use use(busy_);
    // Together with the loop below this proves every slice lies inside `flat`. Ends 2, 2, 3 over
    // three literals are valid and mean clauses of 2, 0 and 1 literals. All checks precede the
    // first engine call, so a rejected batch adds no clause.
    if ((ends.empty() ? 0 : ends.back()) != flat.size())
        throw std::invalid_argument("clause bounds do not match the literal list");
    size_t begin = 0;
    for (size_t end : ends) {
        if (end < begin) throw std::invalid_argument("clause bounds are not ascending");
        begin = end;
    }
    declare_lits(flat.data(), flat.size());
    keep_model();
    begin = 0;
    for (size_t end : ends) {
        engine_->add_clause(flat.data() + begin, end - begin);
        begin = end;
    }
}

Status Solver::solve(const std::vector<int>& assumptions, bool limited) {
    Use use(busy_);
    declare_lits(assumptions.data(), assumptions.size());
    // After declare_lits, so a rejected literal leaves the previous result readable; before the
    // engine runs, so an exception there leaves Unknown and not a stale answer.
    reset_result();
    // The flag stays set until clear_interrupt, so every solve before that returns Unknown at
    // once.
    if (interrupted_.load()) return Status::Unknown;
    // The model covers the variables known now; ones added after this solve do not appear in it.
    model_vars_ = max_var();
    last_ = engine_->solve(assumptions, limited ? conf_budget_ : -1);
    // Read at once, while the engine still holds the refutation; later clauses cannot affect the
    // copy.
    if (last_ == Status::Unsat) engine_->read_core(assumptions, core_);
    return last_;
}

void Solver::set_conf_budget(int64_t budget) {
    Use use(busy_);
    conf_budget_ = budget;
}

bool Solver::model(std::vector<int>& out) {
    Use use(busy_);
    if (last_ != Status::Sat) return false;
    // The model is fetched on first request, so a caller who only wants the answer does not pay
    // for it.
    if (!model_ready_) {
        engine_->read_model(model_vars_, model_);
        model_ready_ = true;
    }
    out = model_;
    return true;
}

bool Solver::core(std::vector<int>& out) {
    Use use(busy_);
    if (last_ != Status::Unsat) return false;
    out = core_;
    return true;
}

bool Solver::propagate(const std::vector<int>& assumptions, std::vector<int>& implied) {
    Use use(busy_);
    declare_lits(assumptions.data(), assumptions.size());
    keep_model();
    return engine_->propagate(assumptions, implied);
}

std::vector<int> Solver::trail(int64_t level) {
    Use use(busy_);
    if (level < 0) throw std::invalid_argument("decision level must be non-negative");
    std::vector<int> out;
    // Between calls the engine sits at the root: higher levels are empty.
    if (level == 0) engine_->root_literals(out);
    return out;
}

void Solver::set_option(const std::string& name, double value) {
    Use use(busy_);
    bool freq = name == "rnd-freq" || name == "rnd-pol-freq";
    if (!freq) throw std::invalid_argument("unknown solver option '" + name + "'");
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(value >= 0.0 && value <= 1.0))
        throw std::invalid_argument("option '" + name + "' must lie in [0, 1]");
    keep_model();
    if (name == "rnd-freq")
        engine_->set_random_var_freq(value);
    else
        engine_->set_random_pol_freq(value);
}

void Solver::set_seed(uint64_t seed) {
    Use use(busy_);
    keep_model();
    engine_->set_seed(seed);
}

void Solver::set_decision_var(int64_t var, bool decide) {
    Use use(busy_);
    if (var < 1 || var > kMaxVar)
        throw std::invalid_argument("variable " + std::to_string(var) + " out of range (1.." +
                                    std::to_string(kMaxVar) + ")");
    // A variable first named here is created, just as one first named in a clause.
    grow(static_cast<int>(var));
    keep_model();
    engine_->set_decision_var(static_cast<int>(var), decide);
}

void Solver::set_phases(const std::vector<int>& lits) {
    Use use(busy_);
    declare_lits(lits.data(), lits.size());
    keep_model();
    for (int lit : lits) engine_->set_phase(lit);
}

uint64_t Solver::num_conflicts() {
    Use use(busy_);
    return engine_->conflicts();
}

void Solver::interrupt() noexcept {
    // The flag is set before the engine is told: a solve that has not yet tested it stops there,
    // and one already past the test is stopped by the engine.
    interrupted_.store(true);
    engine_->interrupt();
}

void Solver::clear_interrupt() noexcept {
    interrupted_.store(false);
    engine_->clear_interrupt();
}

}  // namespace zelkor
