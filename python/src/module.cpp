// The compiled part of the Python module: the library's objects with the GIL
// released around every call, and its handlers turned into Python calls.
#include <chrono>

#include "bindings.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQError.h"

namespace tvq::python {
namespace {

using Milliseconds = std::chrono::milliseconds;

void bindErrorKinds(py::module_& module) {
  py::enum_<TVQErrc>(module, "ErrorKind", "Why a request ended without its answer.")
      .value("noAnswer", TVQErrc::noAnswer)
      .value("disconnected", TVQErrc::disconnected)
      .value("answerCutOff", TVQErrc::answerCutOff)
      .value("malformedAnswer", TVQErrc::malformedAnswer)
      .value("connectionRefused", TVQErrc::connectionRefused)
      .value("argumentOutOfRange", TVQErrc::argumentOutOfRange)
      .value("missingArgument", TVQErrc::missingArgument)
      .value("payloadTooLong", TVQErrc::payloadTooLong)
      .value("tooManyRequests", TVQErrc::tooManyRequests)
      .value("ftpFailure", TVQErrc::ftpFailure)
      .value("cancelled", TVQErrc::cancelled)
      .value("hostNotFound", TVQErrc::hostNotFound);
}

}  // namespace

void bindSettings(py::module_& module) {
  py::class_<DeviceSettings>(module, "Settings", "Where the device is and how to log in.")
      .def(py::init<>())
      .def_readwrite("host", &DeviceSettings::deviceHost)
      .def_readwrite("command_port", &DeviceSettings::commandPort)
      .def_readwrite("ftp_port", &DeviceSettings::ftpPort)
      .def_readwrite("ftp_user", &DeviceSettings::ftpUser)
      .def_property(
          "ftp_password", [](const DeviceSettings&) { return py::none(); },
          [](DeviceSettings& settings, std::string password) {
            settings.ftpPassword = std::move(password);
          },
          "Write-only: the password never comes back out.")
      .def_property(
          "response_deadline_ms",
          [](const DeviceSettings& settings) { return settings.responseDeadline.count(); },
          [](DeviceSettings& settings, Milliseconds::rep ms) {
            settings.responseDeadline = Milliseconds(ms);
          })
      .def_property(
          "ftp_deadline_ms",
          [](const DeviceSettings& settings) -> py::object {
            if (!settings.ftpDeadline) return py::none();
            return py::int_(settings.ftpDeadline->count());
          },
          [](DeviceSettings& settings, const py::object& ms) {
            if (ms.is_none()) {
              settings.ftpDeadline.reset();
            } else {
              settings.ftpDeadline = Milliseconds(ms.cast<Milliseconds::rep>());
            }
          });
}

void bindAll(py::module_& module) {
  module.doc() = "The compiled part of tvq; use the package tvq instead.";
  bindErrorKinds(module);
  bindLoop(module);
  bindSettings(module);
  bindCommand(module);
  bindFiles(module);
}

}  // namespace tvq::python

PYBIND11_MODULE(_tvq, module) { tvq::python::bindAll(module); }
