#include "cadical_engine.hpp"

#include <cadical.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <random>
#include <unordered_set>

namespace zelkor {
namespace {

// Polled by the engine while it searches; set from any thread.
class StopFlag final : public CaDiCaL::Terminator {
public:
    bool terminate() override { return flag_.load(std::memory_order_relaxed); }
    void set(bool on) noexcept { flag_.store(on, std::memory_order_relaxed); }

private:
    std::atomic<bool> flag_{false};
};

class CadicalEngine final : public Engine {
public:
    explicit CadicalEngine(std::string label) : label_(std::move(label) + " (CaDiCaL 1.5.3)") {
        // The engine would print its own "c ..." lines (a falsified clause,
        // for one) among the package's output.
        solver_.set("quiet", 1);
        solver_.set("lucky", 0);
        solver_.connect_terminator(&stop_);
    }
    ~CadicalEngine() override { solver_.disconnect_terminator(); }

    // Variables are made known right before the next solve: declaring them
    // now would end the configuring state and drop the last model.
    void declare_vars(int n) override { wanted_vars_ = std::max(wanted_vars_, n); }

    void add_clause(const int* lits, size_t n) override {
        for (size_t i = 0; i < n; ++i) solver_.add(lits[i]);
        solver_.add(0);
    }

    Status solve(const std::vector<int>& assumptions, int64_t conf_budget) override {
        if (wanted_vars_ > solver_.vars()) solver_.reserve(wanted_vars_);
        if (pol_freq_ > 0 || phases_forced_ || !hinted_.empty()) draw_phases();
        for (int a : assumptions) solver_.assume(a);
        if (conf_budget >= 0)
            solver_.limit("conflicts", static_cast<int>(std::min<int64_t>(conf_budget, INT_MAX)));
        int r = solver_.solve();
        if (r == 10) return Status::Sat;
        if (r == 20) return Status::Unsat;
        return Status::Unknown;
    }

    bool model_survives_changes() const override { return false; }

    void read_model(int nvars, std::vector<int>& out) override {
        out.resize(nvars);
        for (int v = 1; v <= nvars; ++v) out[v - 1] = solver_.val(v) > 0 ? v : -v;
    }

    void read_core(const std::vector<int>& assumptions, std::vector<int>& out) override {
        out.clear();
        std::unordered_set<int> listed;
        for (int a : assumptions)
            if (solver_.failed(a) && listed.insert(a).second) out.push_back(a);
    }

    bool propagate(const std::vector<int>&, std::vector<int>&) override {
        throw unsupported("propagate", label_,
                          "the engine offers no unit propagation under assumptions");
    }

    // Root-level literals in variable order (the engine keeps no visible trail).
    void root_literals(std::vector<int>& out) override {
        out.clear();
        int n = solver_.vars();
        for (int v = 1; v <= n; ++v) {
            int f = solver_.fixed(v);
            if (f) out.push_back(f > 0 ? v : -v);
        }
    }

    void set_seed(uint64_t seed) override {
        if (solver_.state() != CaDiCaL::CONFIGURING)
            throw unsupported("set('seed') after clauses, variables or solving", label_,
                              "options can only be set before anything else");
        solver_.set("seed", static_cast<int>(seed % 2000000001ULL));
        rng_.seed(seed);
    }
    void set_random_var_freq(double) override {
        throw unsupported("set('rnd-freq')", label_, "the engine makes no random decisions");
    }
    // The engine has no random polarity of its own: before each solve that
    // share of the variables gets a forced phase drawn at random.
    void set_random_pol_freq(double freq) override { pol_freq_ = freq; }
    // Forced for the next solve only; the engine's saved phases rule after it.
    void set_phase(int lit) override { hinted_.push_back(lit); }
    void set_decision_var(int, bool decide) override {
        if (!decide)
            throw unsupported("set_decision_var(v, False)", label_,
                              "the engine cannot exclude a variable from decisions");
    }
    uint64_t conflicts() const override {
        throw unsupported("num_conflicts", label_, "the engine does not expose its conflict count");
    }

    void interrupt() noexcept override { stop_.set(true); }
    void clear_interrupt() noexcept override { stop_.set(false); }

private:
    void draw_phases() {
        std::uniform_real_distribution<double> share(0.0, 1.0);
        const int n = solver_.vars();
        for (int v = 1; v <= n; ++v) {
            if (pol_freq_ > 0 && share(rng_) < pol_freq_)
                solver_.phase((rng_() & 1) ? v : -v);
            else if (phases_forced_)
                solver_.unphase(v);
        }
        phases_forced_ = pol_freq_ > 0 || !hinted_.empty();
        // A hinted variable stays out of variable elimination, whose
        // reconstructed values would ignore the hint.
        for (int lit : hinted_) {
            if (!solver_.frozen(std::abs(lit))) solver_.freeze(std::abs(lit));
            solver_.phase(lit);
        }
        hinted_.clear();
    }

    std::string label_;
    StopFlag stop_;  // declared before the solver so it outlives it
    CaDiCaL::Solver solver_;
    int wanted_vars_ = 0;
    double pol_freq_ = 0.0;
    bool phases_forced_ = false;  // some variables carry a drawn or hinted phase
    std::vector<int> hinted_;     // phases asked for the next solve
    std::mt19937_64 rng_{0};
};

}  // namespace

std::unique_ptr<Engine> make_cadical_engine(const std::string& label) {
    return std::make_unique<CadicalEngine>(label);
}

}  // namespace zelkor
