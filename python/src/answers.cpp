/*
 * Turns library results into Python objects for callbacks: texts are decoded with replacement,
 * bodies are copied into bytes, absent values become None, and listings become a tuple of two
 * lists.
 */
#include "answers.h"

#include <chrono>

namespace tvq::python {
namespace {

const char* kindName(TVQEntryKind kind) {
  switch (kind) {
    case TVQEntryKind::file:
      return "file";
    case TVQEntryKind::folder:
      return "folder";
    case TVQEntryKind::link:
      return "link";
    case TVQEntryKind::other:
      // `other` falls out of the switch, so it and any value outside the named ones give "other".
      break;
  }
  return "other";
}

py::object modifiedSeconds(const std::optional<std::chrono::system_clock::time_point>& modified) {
  if (!modified) return py::none();
  // The time is given as seconds since the system clock's epoch, as a float that keeps fractions
  // of a second.
  return py::float_(std::chrono::duration<double>(modified->time_since_epoch()).count());
}

py::object size(const std::optional<std::uint64_t>& bytes) {
  return bytes ? py::object(py::int_(*bytes)) : py::object(py::none());
}

}  // namespace

py::str text(const std::string& utf8) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace");
  // Null means Python has set an error, which error_already_set carries up as that exception.
  if (decoded == nullptr) throw py::error_already_set();
  // This takes over the new reference without adding one, so nothing leaks.
  return py::reinterpret_steal<py::str>(decoded);
}

py::object optionalText(const std::optional<std::string>& utf8) {
  return utf8 ? py::object(text(*utf8)) : py::object(py::none());
}

py::bytes body(const std::vector<std::uint8_t>& bytes) {
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

py::tuple listing(const TVQFileResult& result) {
  py::list names;
  for (const auto& name : result.names) names.append(text(name));
  py::list entries;
  for (const auto& entry : result.entries) {
    entries.append(py::make_tuple(text(entry.name), kindName(entry.kind), size(entry.size),
                                  modifiedSeconds(entry.modified)));
  }
  return py::make_tuple(names, entries);
}

}  // namespace tvq::python
