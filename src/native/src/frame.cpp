#include "orvane_native/frame.hpp"

#include <array>

namespace orvane::native::py {

namespace {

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
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        convFail(typeText);
    }
    return static_cast<int64_t>(v);
}

}  // namespace

[[noreturn]] void raiseNative(ErrorKind kind, const std::string& msg) {
    ErrorClasses& ec = errorClasses();
    PyObject* cls = ec.kinds[static_cast<size_t>(kind)];
    if (!cls) cls = PyExc_RuntimeError;
    PyErr_SetString(cls, ("Unexpected error encountered: " + msg).c_str());
    throw nb::python_error();
}

[[noreturn]] void raiseTypeError(const std::string& msg) { throw nb::type_error(msg.c_str()); }

int64_t convInt(PyObject* o) { return convIntAs(o, "int"); }

bool convBool(PyObject* o) {
    int r = PyObject_IsTrue(o);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

IntSeq convIntSeq(PyObject* o) {
    if (!isSeq(o)) convFail("seq[int]");
    Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
    PyObject** items = PySequence_Fast_ITEMS(o);
    IntSeq out(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) out[i] = convIntAs(items[i], "int");
    return out;
}

IntSeqSeq convIntSeqSeq(PyObject* o) {
    if (!isSeq(o)) convFail("seq[seq[int]]");
    Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
    PyObject** items = PySequence_Fast_ITEMS(o);
    IntSeqSeq out;
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!isSeq(items[i])) convFail("seq[seq[int]]");
        out.push_back(convIntSeq(items[i]));
    }
    return out;
}

IntPair convIntPair(PyObject* o) {
    if (!isSeq(o) || PySequence_Fast_GET_SIZE(o) != 2) convFail("(int, int)");
    PyObject** items = PySequence_Fast_ITEMS(o);
    return {convIntAs(items[0], "int"), convIntAs(items[1], "int")};
}

PairSeq convPairSeq(PyObject* o) {
    if (!isSeq(o)) convFail("seq[(int, int)]");
    Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
    PyObject** items = PySequence_Fast_ITEMS(o);
    PairSeq out;
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(convIntPair(items[i]));
    return out;
}

SeqPair convSeqPair(PyObject* o) {
    if (!isSeq(o) || PySequence_Fast_GET_SIZE(o) != 2) convFail("(seq[int], seq[int])");
    PyObject** items = PySequence_Fast_ITEMS(o);
    if (!isSeq(items[0]) || !isSeq(items[1])) convFail("(seq[int], seq[int])");
    IntSeq first = convIntSeq(items[0]);
    return {std::move(first), convIntSeq(items[1])};
}

// ---- argument protocol --------------------------------------------------

Args::Args(const Signature& sig, const nb::args& args, const nb::kwargs& kwargs) {
    const size_t n = sig.params.size(), r = sig.required;
    const size_t p = args.size(), k = kwargs.size();
    const std::string& op = sig.name;
    // 1. count
    if ((r == n && p + k != n) || p + k < r || p + k > n)
        raiseTypeError(op + "() takes exactly " + std::to_string(n) + " arguments (" +
                       std::to_string(p + k) + " given)");
    auto kwGet = [&](const std::string& name) -> PyObject* {
        return k ? PyDict_GetItemString(kwargs.ptr(), name.c_str()) : nullptr;
    };
    // 2. required names
    size_t matched = 0;
    for (size_t j = p; j < n; ++j) {
        PyObject* v = kwGet(sig.params[j]);
        if (v) {
            ++matched;
        } else if (j < r) {
            raiseTypeError(op + "() missing 1 required positional argument: " + sig.params[j]);
        }
    }
    // 3. left-over keywords
    if (matched < k) {
        for (size_t i = 0; i < p; ++i)
            if (kwGet(sig.params[i]))
                raiseTypeError(op + "() got multiple values for argument " + sig.params[i]);
        for (auto [key, value] : kwargs) {
            (void)value;
            std::string name = nb::borrow<nb::str>(key).c_str();
            bool known = false;
            for (const auto& param : sig.params) known = known || param == name;
            if (!known) raiseTypeError(op + "() got an unexpected keyword argument " + name);
        }
    }
    // 4. the value of each parameter (converted later, in signature order)
    vals_.assign(n, nullptr);
    for (size_t i = 0; i < n; ++i)
        vals_[i] = i < p ? args[i].ptr() : kwGet(sig.params[i]);
}

PyObject* Args::req(size_t i) const {
    PyObject* o = vals_.at(i);
    if (!o) raiseTypeError("missing required argument");  // unreachable after step 2
    return o;
}

// ---- native -> Python ---------------------------------------------------

nb::object pyInt(int64_t v) { return nb::steal(PyLong_FromLongLong(v)); }
nb::object pyBool(bool v) { return nb::bool_(v); }

nb::object pyList(const int64_t* xs, size_t n) {
    PyObject* l = PyList_New(static_cast<Py_ssize_t>(n));
    if (!l) throw nb::python_error();
    for (size_t i = 0; i < n; ++i) PyList_SET_ITEM(l, i, PyLong_FromLongLong(xs[i]));
    return nb::steal(l);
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
    PyTuple_SET_ITEM(t, 0, PyLong_FromLongLong(p));
    PyTuple_SET_ITEM(t, 1, PyLong_FromLongLong(v));
    return t;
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

static nb::object frozen(nb::object list) {
    PyObject* s = PyFrozenSet_New(list.ptr());
    if (!s) throw nb::python_error();
    return nb::steal(s);
}

nb::object pyFrozenInts(const int64_t* xs, size_t n) { return frozen(pyList(xs, n)); }

nb::object pyFrozenPairs(const int64_t* ps, const int64_t* vs, size_t n) {
    return frozen(pyPairList(ps, vs, n));
}

// ---- module -------------------------------------------------------------

Module::Module(nb::module_ m) : m_(m) {
    // Iterators still alive at interpreter exit are not leaks of ours.
    nb::set_leak_warnings(false);
    ErrorClasses& ec = errorClasses();
    std::string modName = nb::borrow<nb::str>(m_.attr("__name__")).c_str();
    auto shortName = modName.substr(modName.rfind('.') + 1);
    if (!ec.base) {
        ec.base = PyErr_NewException((shortName + ".KernError").c_str(), PyExc_Exception, nullptr);
        if (!ec.base) throw nb::python_error();
        for (size_t i = 0; i < kKinds; ++i) {
            ec.kinds[i] = PyErr_NewException((shortName + "." + kKindNames[i]).c_str(), ec.base, nullptr);
            if (!ec.kinds[i]) throw nb::python_error();
        }
    }
    m_.attr("KernError") = nb::borrow(ec.base);
    for (size_t i = 0; i < kKinds; ++i) m_.attr(kKindNames[i]) = nb::borrow(ec.kinds[i]);
}

}  // namespace orvane::native::py
