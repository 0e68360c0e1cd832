/*
 * Exposes the library's event loop as EventLoop: an app gets one from external(), waits for
 * descriptor() to become readable, then calls dispatch(), which runs the waiting callbacks with
 * the GIL released so that each can take it for itself.
 */
#include "bindings.h"
#include "tvq/TVQEventLoop.h"

namespace tvq::python {

void bindLoop(py::module_& module) {
  py::class_<EventLoop>(module, "EventLoop",
                        "Where the library's callbacks run: a loop that the app's own loop drives.")
      .def_static("external", &EventLoop::external,
                  "A new loop driven by the caller: watch descriptor() and call dispatch().")
      .def("descriptor", &EventLoop::descriptor,
           "The descriptor that becomes readable when callbacks wait to run.")
      .def("dispatch", &EventLoop::dispatch, py::call_guard<py::gil_scoped_release>(),
           "Runs the callbacks waiting now, on the calling thread; never blocks.");
}

}  // namespace tvq::python
