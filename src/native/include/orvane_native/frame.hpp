// Module frame shared by every native kernel module (kern_tupls, kern_ts,
// kern_pool, kern_pool_mngr, kern_pool_mngr_naive).
//
// API (keep it stable; other kernel modules build on it):
//
//   Module km(m);                       // in NB_MODULE: creates the error class
//                                       // "KernError" and its per-kind subclasses;
//                                       // they become module attributes when km
//                                       // goes out of scope (after the functions
//                                       // and types, as the module lists them)
//   km.function(sig, body);             // sig: Signature{name, {param names}, required}
//                                       // body: nb::object(Args&); a plain built-in
//                                       // function without documentation text
//   km.iterator<Walk>(sig, make);       // a callable type named sig.name; calling it
//                                       // runs make(Args&) -> Walk; each next() calls
//                                       // Walk::next(nb::object&) -> bool (false = end)
//
//   Args a(sig, args, kwargs) does the argument protocol: count, required
//   names, left-over keywords, each raising TypeError with the fixed texts.
//   Conversions (a.toInt(i), a.toIntSeq(i, dflt), a.toHandle<T>(i), ...) are
//   called in signature order and raise TypeError "Cannot convert python
//   object to <type text>"; a default is taken when the parameter was not
//   given.
//
//   Handles: capsules whose name identifies the native type.  Specialise
//   HandleKind<T> with `capsule` (unique name, e.g. "orvane.kern_ts.TestSuite")
//   and `typeText` (e.g. "TestSuite").  makeHandle(shared_ptr<T>) makes one;
//   toHandle<T> returns the shared_ptr.  A non-capsule raises TypeError with
//   the type text; None, a capsule of another kind or a released handle
//   raises the module error (kind Handle).
//
//   Errors: cores throw orvane::native::Error (errors.hpp).  guarded(f) runs
//   f and turns such errors (and std::bad_alloc, other std::exception) into
//   the module's subclass for that kind with the message
//   "Unexpected error encountered: " + what().  TypeErrors pass unchanged.
//   function()/iterator() wrap their bodies in guarded() already.
//
//   Signals: long core loops call pollInterrupt() (errors.hpp), which the
//   frame points at the interpreter's signal check; an error raised by a
//   signal handler (KeyboardInterrupt) reaches Python unchanged.
//
// One module per shared library: the error classes are kept per library.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane_native/errors.hpp"

namespace orvane::native::py {

namespace nb = nanobind;

using IntSeq = std::vector<int64_t>;
using IntSeqSeq = std::vector<IntSeq>;
using IntPair = std::pair<int64_t, int64_t>;
using PairSeq = std::vector<IntPair>;
using SeqPair = std::pair<IntSeq, IntSeq>;

struct Signature {
    std::string name;
    std::vector<std::string> params;
    size_t required;
};

// ---- errors -------------------------------------------------------------

// Raises the module error subclass for `kind` (sets the Python error and
// throws nb::python_error).
[[noreturn]] void raiseNative(ErrorKind kind, const std::string& msg);
[[noreturn]] void raiseTypeError(const std::string& msg);

template <class F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const nb::python_error&) {
        throw;
    } catch (const nb::builtin_exception&) {
        throw;
    } catch (const Interrupted&) {
        throw nb::python_error();  // the error the signal handler raised
    } catch (const Error& e) {
        raiseNative(e.kind(), e.what());
    } catch (const std::bad_alloc&) {
        raiseNative(ErrorKind::Memory, "out of memory");
    } catch (const std::length_error& e) {
        raiseNative(ErrorKind::Memory, e.what());
    } catch (const std::exception& e) {
        raiseNative(ErrorKind::Runtime, e.what());
    }
}

// ---- conversions Python -> native (TypeError on failure) ----------------

int64_t convInt(PyObject* o);
bool convBool(PyObject* o);
IntSeq convIntSeq(PyObject* o);
IntSeqSeq convIntSeqSeq(PyObject* o);
IntPair convIntPair(PyObject* o);
PairSeq convPairSeq(PyObject* o);
SeqPair convSeqPair(PyObject* o);

// ---- handles ------------------------------------------------------------

template <class T>
struct HandleKind;  // static constexpr const char* capsule; static constexpr const char* typeText;

template <class T>
nb::object makeHandle(std::shared_ptr<T> obj) {
    if (!obj) return nb::none();
    auto holder = std::make_unique<std::shared_ptr<T>>(std::move(obj));
    PyObject* cap = PyCapsule_New(holder.get(), HandleKind<T>::capsule, [](PyObject* c) {
        std::unique_ptr<std::shared_ptr<T>> owned(
            static_cast<std::shared_ptr<T>*>(PyCapsule_GetPointer(c, HandleKind<T>::capsule)));
    });
    if (!cap) throw nb::python_error();
    holder.release();  // owned by the capsule now
    return nb::steal(cap);
}

template <class T>
std::shared_ptr<T> convHandle(PyObject* o) {
    const std::string text = HandleKind<T>::typeText;
    if (o == Py_None) fail(ErrorKind::Handle, "expected a " + text + " handle, got None");
    if (!PyCapsule_CheckExact(o)) raiseTypeError("Cannot convert python object to " + text);
    if (!PyCapsule_IsValid(o, HandleKind<T>::capsule))
        fail(ErrorKind::Handle, "handle is not a " + text + " of this module");
    auto* sp = static_cast<std::shared_ptr<T>*>(PyCapsule_GetPointer(o, HandleKind<T>::capsule));
    if (!sp || !*sp) fail(ErrorKind::Handle, text + " handle was released");
    return *sp;
}

// ---- argument protocol --------------------------------------------------

class Args {
public:
    Args(const Signature& sig, const nb::args& args, const nb::kwargs& kwargs)
        : Args(sig, args.ptr(), kwargs.ptr()) {}
    // args: a tuple; kwargs: a dict or null.
    Args(const Signature& sig, PyObject* args, PyObject* kwargs);

    bool given(size_t i) const { return vals_.at(i).is_valid(); }
    PyObject* raw(size_t i) const { return vals_.at(i).ptr(); }

    int64_t toInt(size_t i) const { return convInt(req(i)); }
    int64_t toInt(size_t i, int64_t dflt) const { return given(i) ? convInt(raw(i)) : dflt; }
    bool toBool(size_t i, bool dflt) const { return given(i) ? convBool(raw(i)) : dflt; }
    IntSeq toIntSeq(size_t i) const { return convIntSeq(req(i)); }
    IntSeq toIntSeq(size_t i, IntSeq dflt) const { return given(i) ? convIntSeq(raw(i)) : dflt; }
    IntSeqSeq toIntSeqSeq(size_t i) const { return convIntSeqSeq(req(i)); }
    IntPair toIntPair(size_t i) const { return convIntPair(req(i)); }
    PairSeq toPairSeq(size_t i) const { return convPairSeq(req(i)); }
    SeqPair toSeqPair(size_t i) const { return convSeqPair(req(i)); }
    SeqPair toSeqPair(size_t i, SeqPair dflt) const { return given(i) ? convSeqPair(raw(i)) : dflt; }
    template <class T>
    std::shared_ptr<T> toHandle(size_t i) const { return convHandle<T>(req(i)); }

private:
    PyObject* req(size_t i) const;
    std::vector<nb::object> vals_;  // held for the call; invalid = not given
};

// ---- conversions native -> Python ---------------------------------------

nb::object pyInt(int64_t v);
nb::object pyBool(bool v);
nb::object pyList(const IntSeq& xs);
nb::object pyList(const int64_t* xs, size_t n);
nb::object pyListOfLists(const IntSeqSeq& xss);
nb::object pyPairList(const int64_t* ps, const int64_t* vs, size_t n);
nb::object pyPairList(const PairSeq& pairs);
// frozenset of ints / of (p, v) 2-tuples, built from a list as the built-in
// frozenset does.
// A frozenset of the items of an iterable.
nb::object pyFrozenSet(nb::handle items);
nb::object pyFrozenInts(const int64_t* xs, size_t n);
nb::object pyFrozenPairs(const int64_t* ps, const int64_t* vs, size_t n);

// ---- module -------------------------------------------------------------

template <class Walk>
struct IterObject {
    std::optional<Walk> walk;
    bool done = false;
};

// A module function: its signature and body, kept for the process's
// lifetime (the function object points at it).
struct FunctionEntry {
    Signature sig;
    std::function<nb::object(Args&)> body;
    PyMethodDef def{};
};

class Module {
public:
    // Creates the error class KernError (derived from Exception) and its
    // per-kind subclasses; they are added to `m` when the Module is
    // destroyed, after everything registered through it.
    explicit Module(nb::module_ m);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    nb::module_& mod() { return m_; }

    void function(const Signature& sig, std::function<nb::object(Args&)> body);

    template <class Walk>
    void iterator(const Signature& sig, std::function<Walk(Args&)> make) {
        using Obj = IterObject<Walk>;
        nb::class_<Obj>(m_, sig.name.c_str())
            .def("__init__",
                 [sig, make](Obj* self, nb::args args, nb::kwargs kwargs) {
                     guarded([&] {
                         Args a(sig, args, kwargs);
                         Walk w = make(a);
                         new (self) Obj{std::optional<Walk>(std::move(w)), false};
                     });
                 })
            .def("__iter__", [](nb::handle self) { return nb::borrow(self); })
            .def("__next__", [](Obj& it) -> nb::object {
                if (it.done || !it.walk) throw nb::stop_iteration();
                nb::object out;
                bool more;
                try {
                    more = guarded([&] { return it.walk->next(out); });
                } catch (...) {
                    it.done = true;
                    throw;
                }
                if (!more) {
                    it.done = true;
                    it.walk.reset();  // releases the walked objects
                    throw nb::stop_iteration();
                }
                return out;
            });
    }

private:
    nb::module_ m_;
};

}  // namespace orvane::native::py
