// Python binding of the pseudo-Boolean network generators.
// Each function returns (new top variable, clause literals as a buffer of
// int32 with every clause terminated by 0, clause start offsets as a buffer
// of int64, output literals). The buffers own the generated arrays, so
// nothing is copied.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <memory>

#include "pb_networks.hpp"

namespace nb = nanobind;

namespace {

template <typename T>
nb::object as_buffer(std::vector<T>&& v) {
    // The capsule takes over the vector and frees it with the array.
    auto owned = std::make_unique<std::vector<T>>(std::move(v));
    T* data = owned->data();
    size_t shape[1] = {owned->size()};
    nb::capsule owner(owned.get(), [](void* p) noexcept {
        std::unique_ptr<std::vector<T>>(static_cast<std::vector<T>*>(p));
    });
    owned.release();
    return nb::cast(nb::ndarray<nb::numpy, T, nb::ndim<1>, nb::c_contig>(data, 1, shape, owner));
}

nb::tuple to_python(zelkor_pb::Network&& net) {
    return nb::make_tuple(net.top, as_buffer(std::move(net.clauses.lits)),
                          as_buffer(std::move(net.clauses.starts)), net.outputs);
}

}  // namespace

NB_MODULE(zelkor_pb, m) {
    m.doc() = "Clause generators of the pseudo-Boolean encoders";
    m.def(
        "sorting_network",
        [](const std::vector<int32_t>& inputs, int64_t first_output, int64_t num_outputs,
           int64_t top) {
            zelkor_pb::Network net;
            {
                nb::gil_scoped_release release;
                net = zelkor_pb::sorting_network(inputs, first_output, num_outputs, top);
            }
            return to_python(std::move(net));
        },
        nb::arg("inputs"), nb::arg("first_output"), nb::arg("num_outputs"), nb::arg("top"));
    m.def(
        "adder_network",
        [](const std::vector<int32_t>& lits, const std::vector<int64_t>& weights,
           int64_t top) {
            zelkor_pb::Network net;
            {
                nb::gil_scoped_release release;
                net = zelkor_pb::adder_network(lits, weights, top);
            }
            return to_python(std::move(net));
        },
        nb::arg("lits"), nb::arg("weights"), nb::arg("top"));
}
