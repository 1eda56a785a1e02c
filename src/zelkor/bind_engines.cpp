// Python binding of the SAT engines: module `zelkor.solvers._engines`.
//
// `NativeSolver(engine, label)` wraps one `zelkor::Solver`; the classes of
// `zelkor.solvers.sat` subclass it. Literal lists may be any iterable of
// ints; `solve` returns True, False or None and runs without the GIL.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_loop.hpp"
#include "cadical_engine.hpp"
#include "minisat_engine.hpp"
#include "solver.hpp"

namespace nb = nanobind;
using zelkor::Status;

namespace {

// Owns one solver together with the label it is shown under. The engine is chosen by name at
// construction and stays the same for the object's life.
class NativeSolver {
public:
    NativeSolver(const std::string& engine, const std::string& label)
        : solver_(make(engine, label)), label_(label) {}

    zelkor::Solver& solver() { return solver_; }
    const std::string& label() const { return label_; }

private:
    // An unknown name throws while solver_ is being initialised, so no half-built object reaches
    // Python. The label goes to the CaDiCaL engine because its error messages quote it.
    static std::unique_ptr<zelkor::Engine> make(const std::string& engine, const std::string& label) {
        if (engine == "minisat") return zelkor::make_minisat_engine();
        if (engine == "cadical") return zelkor::make_cadical_engine(label);
        throw std::invalid_argument("unknown engine '" + engine + "'");
    }

    zelkor::Solver solver_;
    std::string label_;
};

// One Python int as a literal; values beyond int are refused here, the
// solver checks the rest of the range.
int to_int_lit(PyObject* item) {
    int overflow = 0;
    long v = PyLong_AsLongAndOverflow(item, &overflow);
    // -1 is both a valid value and the error mark, so only a pending Python exception tells them
    // apart. Overflow raises no exception; it is reported through `overflow` and tested next.
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    // The range is symmetric: INT_MIN is refused because its negation does not fit in an int.
    if (overflow != 0 || v < -static_cast<long>(INT_MAX) || v > INT_MAX)
        throw std::invalid_argument("literal out of range");
    return static_cast<int>(v);
}

// Appends the literals of any iterable of ints (None counts as empty).
void append_lits(nb::handle obj, std::vector<int>& out) {
    PyObject* o = obj.ptr();
    if (o == Py_None) return;
    if (PyList_CheckExact(o)) {
        // The size is re-read each step: converting an item may run Python code.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i) {
            // Own a reference while converting: Python code run by the conversion could remove the
            // item from the list and free it.
            nb::object item = nb::borrow(PyList_GET_ITEM(o, i));
            out.push_back(to_int_lit(item.ptr()));
        }
        return;
    }
    if (PyTuple_CheckExact(o)) {
        Py_ssize_t n = PyTuple_GET_SIZE(o);
        // A tuple cannot change its length and keeps its items alive, so one size read and
        // borrowed items are enough here.
        for (Py_ssize_t i = 0; i < n; ++i) out.push_back(to_int_lit(PyTuple_GET_ITEM(o, i)));
        return;
    }
    // Everything else, such as sets, generators and arrays, goes through the iterator protocol,
    // which raises for an object that is not iterable. A generator is used up by this.
    for (nb::handle item : nb::iter(obj)) out.push_back(to_int_lit(item.ptr()));
}

std::vector<int> lits_of(nb::handle obj) {
    std::vector<int> out;
    append_lits(obj, out);
    return out;
}

nb::object status_object(Status s) {
    if (s == Status::Sat) return nb::borrow(Py_True);
    if (s == Status::Unsat) return nb::borrow(Py_False);
    return nb::none();
}

nb::object solve(NativeSolver& self, nb::handle assumptions, bool limited) {
    // One buffer per thread spares an allocation on every call.
    thread_local std::vector<int> lits;
    // The buffer still holds the literals of this thread's previous call, including one that threw
    // halfway through conversion.
    lits.clear();
    append_lits(assumptions, lits);
    Status s;
    {
        // The assumptions are already plain ints, so the search touches no Python object. With the
        // GIL free, another Python thread can call interrupt meanwhile. The inner block ends
        // before status_object, which needs the GIL again.
        nb::gil_scoped_release release;
        s = self.solver().solve(lits, limited);
    }
    return status_object(s);
}

void add_clauses(NativeSolver& self, nb::handle clauses) {
    std::vector<int> flat;
    std::vector<size_t> ends;
    // Each entry of `ends` is the offset just past a clause: [[1, -2], [3]] gives flat 1, -2, 3
    // and ends 2, 3. The whole input is converted before the solver sees it, so a bad item in a
    // late clause leaves nothing added.
    for (nb::handle clause : nb::iter(clauses)) {
        append_lits(clause, flat);
        ends.push_back(flat.size());
    }
    self.solver().add_clauses(flat, ends);
}

// Clauses as one int32 array, each clause ended by 0 (the encoders' form).
void add_terminated(NativeSolver& self, nb::ndarray<const int32_t, nb::ndim<1>, nb::c_contig> lits) {
    const int32_t* data = lits.data();
    const size_t n = lits.shape(0);
    // Without a closing 0 the last literals would belong to no clause. An empty array passes and
    // adds nothing.
    if (n > 0 && data[n - 1] != 0) throw std::invalid_argument("the last clause is not ended by 0");
    std::vector<int> flat;
    std::vector<size_t> ends;
    flat.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // For 1 -2 0 3 0 this yields flat 1, -2, 3 and ends 2, 3. Two zeros in a row repeat an end
        // and so give an empty clause.
        if (data[i] == 0)
            ends.push_back(flat.size());
        else
            flat.push_back(data[i]);
    }
    self.solver().add_clauses(flat, ends);
}

// Budgets beyond 64 bits are as good as none; negative means none.
int64_t budget_of(nb::handle n) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    // As in to_int_lit, -1 alone does not prove an error.
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    // The engines clamp this large value to what their own counters can take.
    if (overflow > 0) return INT64_MAX;
    if (overflow < 0) return -1;
    return v;
}

}  // namespace

NB_MODULE(_engines, m) {
    nb::set_leak_warnings(false);
    // Only Unsupported is caught here. Any other exception leaves the translator again, and
    // nanobind then offers it to the next one.
    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        try {
            std::rethrow_exception(p);
        } catch (const zelkor::Unsupported& e) {
            PyErr_SetString(PyExc_NotImplementedError, e.what());
        }
    });

    nb::class_<NativeSolver>(m, "NativeSolver")
        .def(nb::init<const std::string&, const std::string&>(), nb::arg("engine"), nb::arg("label"))
        .def_prop_ro("engine_label", &NativeSolver::label)
        .def("new_var", [](NativeSolver& s) { return s.solver().new_var(); })
        .def("max_var", [](NativeSolver& s) { return s.solver().max_var(); })
        .def("_reserve_vars", [](NativeSolver& s, int64_t n) { s.solver().reserve_vars(n); })
        .def("add_clause", [](NativeSolver& s, nb::handle lits) { s.solver().add_clause(lits_of(lits)); },
             nb::arg("clause"))
        .def("_add_clauses", &add_clauses, nb::arg("clauses"))
        .def("_add_terminated", &add_terminated, nb::arg("lits"))
        .def("solve", [](NativeSolver& s, nb::handle a) { return solve(s, a, false); },
             nb::arg("assumptions") = nb::none())
        .def("solve_hard_limited", [](NativeSolver& s, nb::handle a) { return solve(s, a, true); },
             nb::arg("assumptions") = nb::none())
        .def("set_conf_budget", [](NativeSolver& s, nb::handle n) { s.solver().set_conf_budget(budget_of(n)); },
             nb::arg("budget"))
        .def("model",
             [](NativeSolver& s) -> nb::object {
                 // None means the last solve did not end satisfiable, so there is no model to
                 // give.
                 std::vector<int> out;
                 return s.solver().model(out) ? nb::cast(out) : nb::none();
             })
        .def("core",
             [](NativeSolver& s) -> nb::object {
                 std::vector<int> out;
                 // An empty list and None differ: the list says the clauses fail without help from
                 // any assumption, None says the last solve was not unsatisfiable.
                 return s.solver().core(out) ? nb::cast(out) : nb::none();
             })
        .def("propagate",
             [](NativeSolver& s, nb::handle a) {
                 std::vector<int> implied;
                 // On a conflict `implied` still holds the literals set before it was found, so
                 // both values are returned.
                 bool ok = s.solver().propagate(lits_of(a), implied);
                 return nb::make_tuple(ok, nb::cast(implied));
             },
             nb::arg("assumptions") = nb::none())
        .def("get_trail", [](NativeSolver& s, int64_t level) { return s.solver().trail(level); },
             nb::arg("level") = 0)
        .def("set_decision_var",
             [](NativeSolver& s, int64_t var, bool decide) { s.solver().set_decision_var(var, decide); },
             nb::arg("var"), nb::arg("decide") = true)
        .def("set_phases", [](NativeSolver& s, nb::handle lits) { s.solver().set_phases(lits_of(lits)); },
             nb::arg("lits"))
        .def("num_conflicts", [](NativeSolver& s) { return s.solver().num_conflicts(); })
        .def("_set_seed", [](NativeSolver& s, uint64_t seed) { s.solver().set_seed(seed); })
        .def("_set_option",
             [](NativeSolver& s, const std::string& name, double value) { s.solver().set_option(name, value); })
        .def("interrupt", [](NativeSolver& s) { s.solver().interrupt(); })
        .def("clear_interrupt", [](NativeSolver& s) { s.solver().clear_interrupt(); })
        .def("interrupt_pending", [](NativeSolver& s) { return s.solver().interrupt_pending(); });

    m.def(
        "direct_solve_loop",
        [](const std::string& engine, const std::vector<std::vector<int>>& clauses,
           const std::vector<std::vector<int>>& assumption_sets, int64_t calls) {
            // nanobind has already converted the arguments to C++ vectors, so the loop needs no
            // Python object. The GIL is taken back when the lambda ends, before the result becomes
            // a Python float.
            nb::gil_scoped_release release;
            return zelkor::direct_solve_loop(engine, clauses, assumption_sets, calls);
        },
        nb::arg("engine"), nb::arg("clauses"), nb::arg("assumption_sets"), nb::arg("calls"),
        "Seconds spent by `calls` solves run straight on the engine library (benchmark yardstick).");
}
