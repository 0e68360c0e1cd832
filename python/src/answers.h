#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tvq/TVQCompletion.h"

namespace tvq::python {

namespace py = pybind11;

// The device's texts as Python str; bytes that are not UTF-8 become U+FFFD
// rather than an exception inside a callback.
py::str text(const std::string& utf8);
py::object optionalText(const std::optional<std::string>& utf8);
py::bytes body(const std::vector<std::uint8_t>& bytes);
// A listing: (names, entries), each entry (name, kind, size or None, modified
// as seconds since the epoch in UTC or None).
py::tuple listing(const TVQFileResult& result);

}  // namespace tvq::python
