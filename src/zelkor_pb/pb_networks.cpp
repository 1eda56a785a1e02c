/*
 * Turns lists of literals into clauses that either count them or add up their weights. Both
 * generators check their input first, then number new variables upward from top and append clauses
 * to the ClauseBuffer of the returned Network. The sorting side has two phases: SorterBuilder lays
 * out comparators on abstract wires, and only then are the needed wires mapped to literals and
 * clauses. The adder side keeps one queue of literals per bit and reduces them from the lowest bit
 * up, so a bit's carries have all arrived before it is handled.
 */
#include "pb_networks.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>

namespace zelkor_pb {

namespace {

constexpr int64_t kMaxVar = std::numeric_limits<int32_t>::max() - 1;

// Keeping literals within top stops variables numbered from top + 1 from clashing with an input.
// INT32_MIN is refused because its negation does not fit, and the generators negate literals
// freely.
void check_literals(const std::vector<int32_t>& lits, int64_t top) {
    if (top < 0 || top > kMaxVar) {
        throw std::invalid_argument("max_var out of range: " + std::to_string(top));
    }
    for (int32_t lit : lits) {
        if (lit == 0 || lit == std::numeric_limits<int32_t>::min()) {
            throw std::invalid_argument("invalid literal " + std::to_string(lit));
        }
        if (std::abs(static_cast<int64_t>(lit)) > top) {
            throw std::invalid_argument("literal " + std::to_string(lit) +
                                        " lies above max_var " + std::to_string(top));
        }
    }
}

class VarCounter {
public:
    explicit VarCounter(int64_t top) : top_(top) {}
    // Testing before the increment keeps the result at or below kMaxVar, so it and its negation
    // both fit in int32_t.
    int32_t fresh() {
        if (top_ >= kMaxVar) throw std::overflow_error("too many variables for DIMACS");
        return static_cast<int32_t>(++top_);
    }
    int64_t top() const { return top_; }

private:
    int64_t top_;
};

// ---- sorting network ----------------------------------------------------

struct Comparator {
    int32_t a, b;    // input wires
    int32_t hi, lo;  // output wires: a OR b, a AND b
};

// Wires are plain numbers: 0 to n - 1 are the inputs, and each comparator creates two new ones. A
// comparator is therefore stored after those that produce its inputs, and both sweeps in
// sorting_network rely on that order.
class SorterBuilder {
public:
    explicit SorterBuilder(int64_t num_inputs) : num_wires_(num_inputs) {}

    std::vector<int64_t> sort(const std::vector<int64_t>& wires) {
        if (wires.size() <= 1) return wires;
        size_t half = wires.size() / 2;
        std::vector<int64_t> left(wires.begin(), wires.begin() + half);
        std::vector<int64_t> right(wires.begin() + half, wires.end());
        return merge(sort(left), sort(right));
    }

    const std::vector<Comparator>& comparators() const { return comps_; }
    int64_t num_wires() const { return num_wires_; }

private:
    std::pair<int64_t, int64_t> compare(int64_t a, int64_t b) {
        if (num_wires_ > std::numeric_limits<int32_t>::max() - 2) {
            throw std::overflow_error("sorting network too large");
        }
        Comparator c{static_cast<int32_t>(a), static_cast<int32_t>(b),
                     static_cast<int32_t>(num_wires_), static_cast<int32_t>(num_wires_ + 1)};
        num_wires_ += 2;
        comps_.push_back(c);
        return {c.hi, c.lo};
    }

    static void split(const std::vector<int64_t>& s, std::vector<int64_t>& even,
                      std::vector<int64_t>& odd) {
        for (size_t i = 0; i < s.size(); ++i) (i % 2 == 0 ? even : odd).push_back(s[i]);
    }

    // Merges two descending sequences (odd-even merge, any lengths).
    std::vector<int64_t> merge(const std::vector<int64_t>& a,
                               const std::vector<int64_t>& b) {
        if (a.empty()) return b;
        if (b.empty()) return a;
        // This base case ends the recursion: the even halves of two single wires are those same
        // two wires, so splitting them would repeat forever.
        if (a.size() == 1 && b.size() == 1) {
            auto [hi, lo] = compare(a[0], b[0]);
            return {hi, lo};
        }
        std::vector<int64_t> ae, ao, be, bo;
        split(a, ae, ao);
        split(b, be, bo);
        std::vector<int64_t> v = merge(ae, be);
        std::vector<int64_t> w = merge(ao, bo);
        std::vector<int64_t> out;
        out.reserve(v.size() + w.size());
        // v merges the even positions, which include both heads, so v[0] is already the maximum
        // and needs no comparator.
        out.push_back(v[0]);
        size_t i = 0;
        // For lengths 1 and 2, v has two wires and w has one, so a single comparator completes the
        // output v[0], hi, lo.
        for (; i < w.size() && i + 1 < v.size(); ++i) {
            auto [hi, lo] = compare(w[i], v[i + 1]);
            out.push_back(hi);
            out.push_back(lo);
        }
        // v is zero to two wires longer than w. Equal lengths leave the last of w unpaired, a
        // difference of two leaves the last of v, and a difference of one leaves nothing.
        for (; i < w.size(); ++i) out.push_back(w[i]);
        for (size_t j = i + 1; j < v.size(); ++j) out.push_back(v[j]);
        return out;
    }

    int64_t num_wires_;
    std::vector<Comparator> comps_;
};

}  // namespace

// Callers must pass nonzero literals, since 0 ends a clause, and at most 8 distinct ones to fit
// kept; the longest clause built here has 4. {-5, -5, 7} is stored as -5, 7, 0. A tautology
// returns before starts or lits change.
void ClauseBuffer::add(std::initializer_list<int32_t> clause) {
    int32_t kept[8];
    size_t n = 0;
    for (int32_t lit : clause) {
        bool repeat = false;
        for (size_t i = 0; i < n; ++i) {
            if (kept[i] == -lit) return;  // tautology
            if (kept[i] == lit) repeat = true;
        }
        if (!repeat) kept[n++] = lit;
    }
    starts.push_back(static_cast<int64_t>(lits.size()));
    lits.insert(lits.end(), kept, kept + n);
    lits.push_back(0);
}

// With inputs 1, 2, 3, top 3 and the range 1 to 2, only the "at least two" output is built:
// variables 4 to 7 are created, outputs is {0, 7} and top becomes 7.
Network sorting_network(const std::vector<int32_t>& inputs, int64_t first_output,
                        int64_t num_outputs, int64_t top) {
    check_literals(inputs, top);
    if (first_output < 0 || num_outputs < first_output) {
        throw std::invalid_argument("bad output range");
    }
    Network net;
    const int64_t n = static_cast<int64_t>(inputs.size());
    const int64_t wanted = std::min(num_outputs, n);
    SorterBuilder builder(n);
    std::vector<int64_t> wires(n);
    for (int64_t i = 0; i < n; ++i) wires[i] = i;
    std::vector<int64_t> sorted = wanted > 0 ? builder.sort(wires) : std::vector<int64_t>{};

    // Which wires the wanted outputs depend on (comparators are in
    // topological order, so one backward sweep suffices).
    const auto& comps = builder.comparators();
    std::vector<char> live(builder.num_wires(), 0);
    for (int64_t j = first_output; j < wanted; ++j) live[sorted[j]] = 1;
    for (auto it = comps.rbegin(); it != comps.rend(); ++it) {
        // Either output depends on both inputs, so one live output is enough to keep both input
        // wires.
        if (live[it->hi] || live[it->lo]) live[it->a] = live[it->b] = 1;
    }

    // Wires that are not live may keep literal 0; no clause reads them, because a comparator with
    // a live output has live inputs.
    std::vector<int32_t> lit(builder.num_wires(), 0);
    for (int64_t i = 0; i < n; ++i) lit[i] = inputs[i];
    VarCounter vars(top);
    for (const Comparator& c : comps) {
        if (!live[c.hi] && !live[c.lo]) continue;
        int32_t x = lit[c.a], y = lit[c.b];
        if (x == y) {  // sorting two copies of one literal changes nothing
            lit[c.hi] = lit[c.lo] = x;
            continue;
        }
        // If x is -y, the two clauses force hi true, while the clause for lo is a tautology that
        // add drops.
        if (live[c.hi]) {
            int32_t hi = lit[c.hi] = vars.fresh();
            net.clauses.add({-x, hi});
            net.clauses.add({-y, hi});
        }
        if (live[c.lo]) {
            int32_t lo = lit[c.lo] = vars.fresh();
            net.clauses.add({-x, -y, lo});
        }
    }
    for (int64_t j = 0; j < wanted; ++j) {
        net.outputs.push_back(j < first_output ? 0 : lit[sorted[j]]);
    }
    net.top = vars.top();
    return net;
}

// ---- adder network ---------------------------------------------------------

namespace {

// Both directions are encoded, so s and co are fixed by the inputs. Inputs may repeat or oppose
// each other, as add simplifies the resulting clauses.
void full_adder(ClauseBuffer& cl, int32_t a, int32_t b, int32_t c, int32_t s, int32_t co) {
    // s <-> a xor b xor c
    cl.add({-a, -b, -c, s});
    cl.add({-a, b, c, s});
    cl.add({a, -b, c, s});
    cl.add({a, b, -c, s});
    cl.add({a, b, c, -s});
    cl.add({a, -b, -c, -s});
    cl.add({-a, b, -c, -s});
    cl.add({-a, -b, c, -s});
    // co <-> at least two of a, b, c
    cl.add({-a, -b, co});
    cl.add({-a, -c, co});
    cl.add({-b, -c, co});
    cl.add({a, b, -co});
    cl.add({a, c, -co});
    cl.add({b, c, -co});
}

void half_adder(ClauseBuffer& cl, int32_t a, int32_t b, int32_t s, int32_t co) {
    cl.add({-a, b, s});
    cl.add({a, -b, s});
    cl.add({a, b, -s});
    cl.add({-a, -b, -s});
    cl.add({-a, -b, co});
    cl.add({a, -co});
    cl.add({b, -co});
}

}  // namespace

// Literals 1 and 2 with weights 3 and 1 and top 2 have total 4, hence three bits. Bit 0 adds 1 and
// 2 into sum 3 and carry 4, bit 1 adds 1 and 4 into sum 5 and carry 6, and outputs is {3, 5, 6}.
Network adder_network(const std::vector<int32_t>& lits,
                      const std::vector<int64_t>& weights, int64_t top) {
    check_literals(lits, top);
    if (lits.size() != weights.size()) {
        throw std::invalid_argument("literals and weights differ in length");
    }
    int64_t total = 0;
    for (int64_t w : weights) {
        // Positive weights keep total from shrinking, so the subtraction in the next check cannot
        // overflow.
        if (w <= 0) throw std::invalid_argument("weights must be positive");
        if (w > std::numeric_limits<int64_t>::max() - total) {
            throw std::overflow_error("sum of weights exceeds 64 bits");
        }
        total += w;
    }
    size_t num_bits = 0;
    for (uint64_t t = static_cast<uint64_t>(total); t != 0; t >>= 1) ++num_bits;
    std::vector<std::deque<int32_t>> buckets(num_bits);
    for (size_t i = 0; i < lits.size(); ++i) {
        uint64_t w = static_cast<uint64_t>(weights[i]);
        // A literal joins the bucket of each set bit of its weight: weight 6 puts it in buckets 1
        // and 2.
        for (size_t bit = 0; w != 0; ++bit, w >>= 1) {
            if (w & 1) buckets[bit].push_back(lits[i]);
        }
    }
    Network net;
    VarCounter vars(top);
    // Buckets are addressed by index only: adding a carry bucket may move them.
    for (size_t bit = 0; bit < buckets.size(); ++bit) {
        // Each round takes two or three literals and returns one sum, so the bucket shrinks until
        // at most one is left. The carry counts double and moves up one bit.
        while (buckets[bit].size() >= 2) {
            int32_t a = buckets[bit].front(); buckets[bit].pop_front();
            int32_t b = buckets[bit].front(); buckets[bit].pop_front();
            int32_t s = vars.fresh(), co = vars.fresh();
            if (!buckets[bit].empty()) {
                int32_t c = buckets[bit].front(); buckets[bit].pop_front();
                full_adder(net.clauses, a, b, c, s, co);
            } else {
                half_adder(net.clauses, a, b, s, co);
            }
            buckets[bit].push_back(s);
            if (bit + 1 >= buckets.size()) buckets.resize(bit + 2);
            buckets[bit + 1].push_back(co);
        }
        // A lone literal is output as it is, without a new variable.
        net.outputs.push_back(buckets[bit].empty() ? 0 : buckets[bit].front());
    }
    net.top = vars.top();
    return net;
}

}  // namespace zelkor_pb
