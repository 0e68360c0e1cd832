#include "python_callback.h"

#include "answers.h"
#include "tvq/TVQError.h"

namespace tvq::python {
namespace {

// Neither calling nor dropping a Python object is possible once the interpreter
// is going away; what is left then is given up to the process's end.
bool interpreterAlive() { return Py_IsInitialized() != 0 && _Py_IsFinalizing() == 0; }

// A callable already let go of (see complete()) is dropped without the GIL, so
// that the library's thread, which may drop handlers, does not wait for it.
void dropWithGil(py::object* callable) {
  if (callable->ptr() == nullptr) {
    delete callable;
    return;
  }
  if (!interpreterAlive()) return;
  py::gil_scoped_acquire gil;
  delete callable;
}

int errorKind(std::error_code error) {
  // -1: an error of another category, which becomes a plain tvq.Error.
  return error.category() == tvqCategory() ? error.value() : -1;
}

}  // namespace

PythonCallback::PythonCallback(py::object callable)
    : callable_(new py::object(std::move(callable)), dropWithGil) {}

void PythonCallback::callWithGil(const std::function<void(const py::object&)>& call) const {
  if (!interpreterAlive()) return;
  py::gil_scoped_acquire gil;
  if (callable_->ptr() == nullptr) return;  // its request has ended already
  try {
    call(*callable_);
  } catch (py::error_already_set& failure) {
    // Nothing may unwind into the library; Python reports it as unraisable.
    failure.discard_as_unraisable(*callable_);
  } catch (const std::exception& failure) {
    PyErr_SetString(PyExc_RuntimeError, failure.what());
    PyErr_WriteUnraisable(callable_->ptr());
  }
}

void PythonCallback::complete(std::error_code error, const std::function<py::object()>& makeValue,
                              const std::optional<TVQFailureReport>& failure) const {
  callWithGil([&](const py::object& done) {
    if (!error) {
      done(0, makeValue(), 0, "");
    } else {
      int failureCode = failure ? failure->failureCode : 0;
      std::string message = failure ? failure->message() : error.message();
      done(errorKind(error), py::none(), failureCode, text(message));
    }
    // A request ends once: let go of `done` while the GIL is held.
    callable_->release().dec_ref();
  });
}

void PythonCallback::progress(float fraction) const {
  callWithGil([&](const py::object& report) { report(fraction); });
}

void PythonCallback::counts(std::uint64_t done, std::uint64_t total) const {
  callWithGil([&](const py::object& report) { report(done, total); });
}

void PythonCallback::logLine(std::string_view line) const {
  callWithGil([&](const py::object& sink) { sink(text(std::string(line))); });
}

}  // namespace tvq::python
