// Sync's plan, the library's: Python runs the steps on its own lanes.
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "bindings.h"
#include "tvq/TVQSyncPlan.h"

namespace tvq::python {
namespace {

using LocalTree = std::shared_ptr<TVQSyncLocalTree>;
using RemoteTree = std::shared_ptr<TVQSyncRemoteTree>;

// Local names as os.fsdecode gives them: bytes that are not UTF-8 come back
// as they were with os.fsencode, and name the same file.
py::str localText(const std::string& bytes) {
  PyObject* decoded =
      PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

py::list namesWithReasons(const std::vector<TVQSyncLeftOut>& entries) {
  py::list list;
  for (const auto& entry : entries)
    list.append(py::make_tuple(localText(entry.name), entry.reason));
  return list;
}

LocalTree readLocalTree(const py::object& root, bool followLinks) {
  const auto path = py::module_::import("os").attr("fsencode")(root).cast<std::string>();
  std::variant<TVQSyncLocalTree, std::error_code> tree;
  {
    py::gil_scoped_release release;
    tree = readSyncLocalTree(path, followLinks);
  }
  if (auto* error = std::get_if<std::error_code>(&tree)) {
    PyErr_SetObject(PyExc_OSError, py::make_tuple(error->value(), error->message(), root).ptr());
    throw py::error_already_set();
  }
  return std::make_shared<TVQSyncLocalTree>(std::move(std::get<TVQSyncLocalTree>(tree)));
}

py::tuple stepTuple(const TVQSyncStep& step) {
  py::object held = step.held ? py::object(py::int_(*step.held)) : py::object(py::none());
  return py::make_tuple(syncActionName(step.action), step.name, step.size, step.reason,
                        localText(step.path), held);
}

py::dict planDict(const TVQSyncPlan& plan) {
  py::list steps;
  for (const auto& step : plan.steps) steps.append(stepTuple(step));
  py::dict dict;
  dict["steps"] = steps;
  dict["unchanged"] = plan.unchanged;
  dict["conflicts"] = namesWithReasons(plan.conflicts);
  return dict;
}

}  // namespace

void bindSync(py::module_& module) {
  py::class_<TVQSyncLocalTree, LocalTree>(module, "SyncLocalTree",
                                          "What a local folder holds for a sync.")
      .def_property_readonly(
          "skipped", [](const TVQSyncLocalTree& tree) { return namesWithReasons(tree.skipped); })
      .def_property_readonly(
          "rejected", [](const TVQSyncLocalTree& tree) { return namesWithReasons(tree.rejected); })
      .def_property_readonly("unreadable", [](const TVQSyncLocalTree& tree) {
        py::list names;
        for (const auto& name : tree.unreadable) names.append(localText(name));
        return names;
      });
  py::class_<TVQSyncRemoteTree, RemoteTree>(module, "SyncRemoteTree",
                                            "What the device's folder holds, as listed for a sync.")
      .def(py::init([] { return std::make_shared<TVQSyncRemoteTree>(); }))
      .def_readwrite("missing", &TVQSyncRemoteTree::missing);
  module.def("read_sync_local_tree", &readLocalTree, py::arg("root"), py::arg("follow_links"),
             "Reads the folder `root` for a sync; raises OSError when it cannot be read.");
  module.def(
      "make_sync_plan",
      [](const TVQSyncLocalTree& local, const TVQSyncRemoteTree& remote) {
        return planDict(makeSyncPlan(local, remote, {}));
      },
      py::arg("local"), py::arg("remote"),
      "The steps of a sync without deletions: {'steps': [(action, name, size, reason, path, "
      "held)], 'unchanged': n, 'conflicts': [(name, reason)]}.");
}

}  // namespace tvq::python
