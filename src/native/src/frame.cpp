/*
 * Carries a Python call into a native function body and its result back. The interpreter enters
 * through one of a fixed table of C entry points, whose index finds the registered signature and
 * body; Args sorts the arguments into one slot per parameter, and the body converts those slots.
 * Errors travel as nb::python_error up to callEntry, which hands them to the interpreter. The
 * Module constructor fills a per-library table of error classes and the destructor publishes it,
 * so a Module has to exist before native errors get their own classes.
 */
#include "orvane_native/frame.hpp"

#include <array>
#include <deque>
#include <exception>
#include <stdexcept>
#include <utility>

namespace orvane::native::py {

namespace {

// Sizes both the name table and the class table. raiseNative indexes by the numeric value of
// ErrorKind, so those values must stay below this count and in the order of the names.
constexpr size_t kKinds = 6;

// Names of the per-kind subclasses, indexed by ErrorKind.
constexpr std::array<const char*, kKinds> kKindNames = {
    "KernRangeError", "KernKeyError",    "KernHandleError",
    "KernOverflowError", "KernMemoryError", "KernRuntimeError",
};

// One module per shared library, so one set of error classes.
struct ErrorClasses {
    PyObject* base = nullptr;
    std::array<PyObject*, kKinds> kinds{};
};

ErrorClasses& errorClasses() {
    static ErrorClasses classes;
    return classes;
}

[[noreturn]] void convFail(const char* typeText) {
    raiseTypeError(std::string("Cannot convert python object to ") + typeText);
}

bool isSeq(PyObject* o) { return o && (PyList_Check(o) || PyTuple_Check(o)); }

int64_t convIntAs(PyObject* o, const char* typeText) {
    if (o == Py_None || PyFloat_Check(o)) convFail(typeText);
    long long v = PyLong_AsLongLong(o);
    // -1 is also a valid value, so only a pending Python error marks failure. An int outside 64
    // bits, such as 2**63, ends here and becomes the same TypeError as a wrong type.
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        convFail(typeText);
    }
    return static_cast<int64_t>(v);
}

// The items of a list or tuple, held while they are converted.  Converting
// an item may run Python code (__index__) that changes a list, so a list
// holding anything but exact ints is read from a tuple copy; a tuple is
// immutable and only needs to stay alive.
class Items {
public:
    explicit Items(PyObject* seq) {
        if (PyList_Check(seq) && !allExactInts(seq)) {
            PyObject* t = PyList_AsTuple(seq);
            if (!t) throw nb::python_error();
            owner_ = nb::steal(t);
        } else {
            owner_ = nb::borrow(seq);
        }
        // Size and item pointer come from owner_, not seq, because owner_ may be the copy; the
        // pointer is valid only while owner_ holds it.
        n_ = PySequence_Fast_GET_SIZE(owner_.ptr());
        items_ = PySequence_Fast_ITEMS(owner_.ptr());
    }
    Py_ssize_t size() const { return n_; }
    PyObject* operator[](Py_ssize_t i) const { return items_[i]; }

private:
    static bool allExactInts(PyObject* list) {
        for (Py_ssize_t i = 0, n = PyList_GET_SIZE(list); i < n; ++i)
            if (!PyLong_CheckExact(PyList_GET_ITEM(list, i))) return false;
        return true;
    }
    nb::object owner_;
    Py_ssize_t n_ = 0;
    PyObject** items_ = nullptr;
};

}  // namespace

[[noreturn]] void raiseNative(ErrorKind kind, const std::string& msg) {
    ErrorClasses& ec = errorClasses();
    PyObject* cls = ec.kinds[static_cast<size_t>(kind)];
    // Before a Module has created the classes the slot is null, and RuntimeError is raised
    // instead.
    if (!cls) cls = PyExc_RuntimeError;
    PyErr_SetString(cls, ("Unexpected error encountered: " + msg).c_str());
    throw nb::python_error();
}

[[noreturn]] void raiseTypeError(const std::string& msg) {
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    throw nb::python_error();
}

int64_t convInt(PyObject* o) { return convIntAs(o, "int"); }

// Goes by truthiness, so it is not limited to bools, and an error raised by the object's __bool__
// or __len__ passes through unchanged.
bool convBool(PyObject* o) {
    int r = PyObject_IsTrue(o);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

IntSeq convIntSeq(PyObject* o) {
    if (!isSeq(o)) convFail("seq[int]");
    Items items(o);
    IntSeq out(static_cast<size_t>(items.size()));
    // A bad item is reported as "int", not as the whole sequence type: [1, None] gives "Cannot
    // convert python object to int".
    for (Py_ssize_t i = 0; i < items.size(); ++i) out[i] = convIntAs(items[i], "int");
    return out;
}

IntSeqSeq convIntSeqSeq(PyObject* o) {
    if (!isSeq(o)) convFail("seq[seq[int]]");
    Items items(o);
    IntSeqSeq out;
    out.reserve(static_cast<size_t>(items.size()));
    for (Py_ssize_t i = 0; i < items.size(); ++i) {
        // Tested here as well as in convIntSeq so that the message names the outer type: [[1], 2]
        // fails as seq[seq[int]], while [[1], [None]] fails as int.
        if (!isSeq(items[i])) convFail("seq[seq[int]]");
        out.push_back(convIntSeq(items[i]));
    }
    return out;
}

IntPair convIntPair(PyObject* o) {
    if (!isSeq(o) || PySequence_Fast_GET_SIZE(o) != 2) convFail("(int, int)");
    Items items(o);
    if (items.size() != 2) convFail("(int, int)");
    const int64_t p = convIntAs(items[0], "int");
    return {p, convIntAs(items[1], "int")};
}

PairSeq convPairSeq(PyObject* o) {
    if (!isSeq(o)) convFail("seq[(int, int)]");
    Items items(o);
    PairSeq out;
    out.reserve(static_cast<size_t>(items.size()));
    for (Py_ssize_t i = 0; i < items.size(); ++i) out.push_back(convIntPair(items[i]));
    return out;
}

SeqPair convSeqPair(PyObject* o) {
    if (!isSeq(o) || PySequence_Fast_GET_SIZE(o) != 2) convFail("(seq[int], seq[int])");
    Items items(o);
    if (items.size() != 2 || !isSeq(items[0]) || !isSeq(items[1])) convFail("(seq[int], seq[int])");
    IntSeq first = convIntSeq(items[0]);
    return {std::move(first), convIntSeq(items[1])};
}

// ---- argument protocol --------------------------------------------------

Args::Args(const Signature& sig, PyObject* args, PyObject* kwargs) {
    // n parameters, r of them required, p positional and k keyword arguments. With n = 3 and r =
    // 2, a total of 2 or 3 passes the count, while 1 or 4 raises. Passing it means p <= n, which
    // the indexing by position below relies on.
    const size_t n = sig.params.size(), r = sig.required;
    const size_t p = static_cast<size_t>(PyTuple_GET_SIZE(args));
    const size_t k = kwargs ? static_cast<size_t>(PyDict_GET_SIZE(kwargs)) : 0;
    const std::string& op = sig.name;
    // 1. count
    if ((r == n && p + k != n) || p + k < r || p + k > n)
        raiseTypeError(op + "() takes exactly " + std::to_string(n) + " arguments (" +
                       std::to_string(p + k) + " given)");
    auto kwGet = [&](const std::string& name) -> PyObject* {
        return k ? PyDict_GetItemString(kwargs, name.c_str()) : nullptr;
    };
    // 2. required names
    size_t matched = 0;
    // Only parameters beyond the positional ones can be filled by keyword. matched counts the
    // keywords used up, so matched < k afterwards means that some are repeated or unknown.
    for (size_t j = p; j < n; ++j) {
        if (kwGet(sig.params[j])) {
            ++matched;
        } else if (j < r) {
            raiseTypeError(op + "() missing 1 required positional argument: " + sig.params[j]);
        }
    }
    // 3. left-over keywords
    if (matched < k) {
        // A keyword for a parameter already filled by position: with params (a, b) and b optional,
        // f(1, a=2) leaves matched at 0 and k at 1 and stops here. Were b required, step 2 would
        // have raised first.
        for (size_t i = 0; i < p; ++i)
            if (kwGet(sig.params[i]))
                raiseTypeError(op + "() got multiple values for argument " + sig.params[i]);
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
            if (!name) throw nb::python_error();
            bool known = false;
            for (const auto& param : sig.params) known = known || param == name;
            if (!known) raiseTypeError(op + "() got an unexpected keyword argument " + name);
        }
    }
    // 4. the value of each parameter (converted later, in signature order)
    vals_.resize(n);
    // nb::borrow adds a reference, so the values stay alive for the call. A slot left invalid is
    // what given() reports as not given.
    for (size_t i = 0; i < n; ++i) {
        PyObject* v = i < p ? PyTuple_GET_ITEM(args, i) : kwGet(sig.params[i]);
        if (v) vals_[i] = nb::borrow(v);
    }
}

// Serves the conversions without a default. Step 2 covers only indices below required, so an
// optional parameter needs a given() test or a default.
PyObject* Args::req(size_t i) const {
    PyObject* o = vals_.at(i).ptr();
    if (!o) raiseTypeError("missing required argument");  // unreachable after step 2
    return o;
}

// ---- native -> Python ---------------------------------------------------

// A new int; a failed allocation raises.
static PyObject* newInt(int64_t v) {
    PyObject* o = PyLong_FromLongLong(v);
    if (!o) throw nb::python_error();
    return o;
}

nb::object pyInt(int64_t v) { return nb::steal(newInt(v)); }
nb::object pyBool(bool v) { return nb::bool_(v); }

nb::object pyList(const int64_t* xs, size_t n) {
    PyObject* l = PyList_New(static_cast<Py_ssize_t>(n));
    if (!l) throw nb::python_error();
    nb::object owner = nb::steal(l);  // frees a partly filled list on failure
    // PyList_SET_ITEM takes over the new reference. If newInt throws, the slots not yet filled are
    // null, which the list's destruction allows for.
    for (size_t i = 0; i < n; ++i) PyList_SET_ITEM(l, i, newInt(xs[i]));
    return owner;
}

nb::object pyList(const IntSeq& xs) { return pyList(xs.data(), xs.size()); }

nb::object pyListOfLists(const IntSeqSeq& xss) {
    PyObject* l = PyList_New(static_cast<Py_ssize_t>(xss.size()));
    if (!l) throw nb::python_error();
    nb::object owner = nb::steal(l);
    for (size_t i = 0; i < xss.size(); ++i) PyList_SET_ITEM(l, i, pyList(xss[i]).release().ptr());
    return owner;
}

static PyObject* pairTuple(int64_t p, int64_t v) {
    PyObject* t = PyTuple_New(2);
    if (!t) throw nb::python_error();
    nb::object owner = nb::steal(t);
    PyTuple_SET_ITEM(t, 0, newInt(p));
    PyTuple_SET_ITEM(t, 1, newInt(v));
    return owner.release().ptr();
}

nb::object pyPairList(const int64_t* ps, const int64_t* vs, size_t n) {
    PyObject* l = PyList_New(static_cast<Py_ssize_t>(n));
    if (!l) throw nb::python_error();
    nb::object owner = nb::steal(l);
    for (size_t i = 0; i < n; ++i) PyList_SET_ITEM(l, i, pairTuple(ps[i], vs[i]));
    return owner;
}

nb::object pyPairList(const PairSeq& pairs) {
    PyObject* l = PyList_New(static_cast<Py_ssize_t>(pairs.size()));
    if (!l) throw nb::python_error();
    nb::object owner = nb::steal(l);
    for (size_t i = 0; i < pairs.size(); ++i)
        PyList_SET_ITEM(l, i, pairTuple(pairs[i].first, pairs[i].second));
    return owner;
}

nb::object pyFrozenSet(nb::handle items) {
    // Equal items collapse, so 1, 1, 2 yields a set of two; the items must be hashable, which is
    // why pairs are built as tuples.
    PyObject* s = PyFrozenSet_New(items.ptr());
    if (!s) throw nb::python_error();
    return nb::steal(s);
}

nb::object pyFrozenInts(const int64_t* xs, size_t n) { return pyFrozenSet(pyList(xs, n)); }

nb::object pyFrozenPairs(const int64_t* ps, const int64_t* vs, size_t n) {
    return pyFrozenSet(pyPairList(ps, vs, n));
}

// ---- module -------------------------------------------------------------

namespace {

// Function entries live as long as the process: the module's function
// objects may outlive the module.  One library holds one module.
std::deque<FunctionEntry>& entries() {
    // A deque, because emplace_back leaves existing elements where they are; the function objects
    // keep pointers to def and its name inside them.
    static std::deque<FunctionEntry> all;
    return all;
}

// Runs one module function: the argument protocol and the body, turning
// C++ exceptions into the Python error they stand for.
PyObject* callEntry(FunctionEntry& entry, PyObject* args, PyObject* kwargs) {
    // The caller is C code, so exceptions end here: the result is a new reference, or null with
    // the Python error set.
    try {
        return guarded([&] {
                   Args a(entry.sig, args, kwargs);
                   return entry.body(a);
               })
            .release()
            .ptr();
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const nb::builtin_exception& e) {
        PyErr_SetString(e.type() == nb::exception_type::type_error ? PyExc_TypeError
                                                                    : PyExc_RuntimeError,
                        e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

// The C entry of function I, bound to the module like any built-in module
// function (its self is the module).
template <size_t I>
PyObject* moduleEntry(PyObject*, PyObject* args, PyObject* kwargs) {
    // A plain C function pointer carries no state, so the index compiled into it selects the
    // entry.
    return callEntry(entries()[I], args, kwargs);
}

// Upper limit of functions per library, since each needs its own compiled entry; function() throws
// on the 65th.
constexpr size_t kMaxFunctions = 64;

template <size_t... I>
constexpr std::array<PyCFunctionWithKeywords, sizeof...(I)> makeEntries(std::index_sequence<I...>) {
    return {&moduleEntry<I>...};
}

constexpr auto kModuleEntries = makeEntries(std::make_index_sequence<kMaxFunctions>());

}  // namespace

// The poll installed here leaves the Python error set when it returns true; guarded relies on that
// when it turns Interrupted into nb::python_error.
Module::Module(nb::module_ m) : m_(m) {
    // Kernels run holding the interpreter lock, on the calling thread.
    interruptPoll() = [] { return PyErr_CheckSignals() != 0; };
    // Iterators still alive at interpreter exit are not leaks of ours.
    nb::set_leak_warnings(false);
    m_.attr("__doc__") = nb::str("");
    ErrorClasses& ec = errorClasses();
    // Qualified names, so that the classes' __module__ is the module.
    const std::string modName = nb::borrow<nb::str>(m_.attr("__name__")).c_str();
    if (!ec.base) {
        ec.base = PyErr_NewException((modName + ".KernError").c_str(), PyExc_Exception, nullptr);
        if (!ec.base) throw nb::python_error();
        for (size_t i = 0; i < kKinds; ++i) {
            ec.kinds[i] = PyErr_NewException((modName + "." + kKindNames[i]).c_str(), ec.base, nullptr);
            if (!ec.kinds[i]) throw nb::python_error();
        }
    }
}

Module::~Module() {
    if (std::uncaught_exceptions() > 0) return;  // the import fails anyway
    ErrorClasses& ec = errorClasses();
    // The module gets a reference of its own, so the table's stays valid for raiseNative. A
    // failure ends the publishing.
    if (PyModule_AddObjectRef(m_.ptr(), "KernError", ec.base) < 0) return;
    for (size_t i = 0; i < kKinds; ++i)
        if (PyModule_AddObjectRef(m_.ptr(), kKindNames[i], ec.kinds[i]) < 0) return;
}

void Module::function(const Signature& sig, std::function<nb::object(Args&)> body) {
    // Taken before the entry is appended, so it is the position the new entry gets and the number
    // of the C function that will look it up.
    const size_t index = entries().size();
    if (index >= kMaxFunctions) throw std::length_error("too many module functions");
    FunctionEntry& e = entries().emplace_back();
    e.sig = sig;
    e.body = std::move(body);
    e.def.ml_name = e.sig.name.c_str();
    // PyCFunction has no keyword parameter; the flags below make the interpreter call with three
    // arguments, so cast and flags must change together.
    e.def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kModuleEntries[index]));
    e.def.ml_flags = METH_VARARGS | METH_KEYWORDS;
    e.def.ml_doc = nullptr;
    nb::object fn = nb::steal(PyCFunction_NewEx(&e.def, m_.ptr(), m_.attr("__name__").ptr()));
    if (!fn.is_valid()) throw nb::python_error();
    m_.attr(e.sig.name.c_str()) = fn;
}

}  // namespace orvane::native::py
