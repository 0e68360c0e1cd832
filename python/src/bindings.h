#pragma once

#include <pybind11/pybind11.h>

namespace tvq::python {

namespace py = pybind11;

void bindAll(py::module_& module);
void bindLoop(py::module_& module);
void bindSettings(py::module_& module);
void bindCommand(py::module_& module);
void bindFiles(py::module_& module);
void bindSessions(py::module_& module);
void bindSync(py::module_& module);

// Runs a library call with the GIL released: the library never needs Python,
// and a handler that it drops or runs then takes the GIL for itself.
template <typename Call>
void withoutGil(Call&& call) {
  py::gil_scoped_release release;
  call();
}

}  // namespace tvq::python
