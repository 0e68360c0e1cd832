#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "tvq/TVQFailureReport.h"

namespace tvq::python {

namespace py = pybind11;

// A Python callable that the library's handlers may copy, call and drop while
// the GIL is released (inside dispatch() or any other library call). It takes
// the GIL only for the moment it calls or drops the callable.
class PythonCallback {
 public:
  explicit PythonCallback(py::object callable);

  // Ends a request: calls `done(kind, value, failure_code, failure_message)`,
  // kind 0 with the answer `makeValue()` builds, or the error's kind with None.
  void complete(std::error_code error, const std::function<py::object()>& makeValue,
                const std::optional<TVQFailureReport>& failure = std::nullopt) const;
  // Calls the callable with a transfer's progress.
  void progress(float fraction) const;
  // Calls the callable with what is done of a total, such as bytes.
  void counts(std::uint64_t done, std::uint64_t total) const;
  // Calls the callable with one log line of the library, as str.
  void logLine(std::string_view line) const;

 private:
  void callWithGil(const std::function<void(const py::object&)>& call) const;

  std::shared_ptr<py::object> callable_;
};

}  // namespace tvq::python
