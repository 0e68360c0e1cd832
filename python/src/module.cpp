// The compiled part of the Python module: the library's objects with the GIL
// released around every call, and its handlers turned into Python calls.
#include <pybind11/stl.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings.h"
#include "python_callback.h"
#include "tvq/TVQCardNames.h"
#include "tvq/TVQDeviceRules.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQError.h"
#include "tvq/TVQLog.h"
#include "tvq/TVQVersion.h"

namespace tvq::python {
namespace {

using Milliseconds = std::chrono::milliseconds;

// The kind handed to done callbacks is error.value() for this category, which is the value of the
// matching member here; errors of any other category become -1.
void bindErrorKinds(py::module_& module) {
  py::enum_<TVQErrc>(module, "ErrorKind", "Why a request ended without its answer.")
      .value("no_answer", TVQErrc::noAnswer)
      .value("disconnected", TVQErrc::disconnected)
      .value("answer_cut_off", TVQErrc::answerCutOff)
      .value("malformed_answer", TVQErrc::malformedAnswer)
      .value("connection_refused", TVQErrc::connectionRefused)
      .value("argument_out_of_range", TVQErrc::argumentOutOfRange)
      .value("missing_argument", TVQErrc::missingArgument)
      .value("payload_too_long", TVQErrc::payloadTooLong)
      .value("too_many_requests", TVQErrc::tooManyRequests)
      .value("ftp_failure", TVQErrc::ftpFailure)
      .value("cancelled", TVQErrc::cancelled)
      .value("outside_media_folder", TVQErrc::outsideMediaFolder)
      .value("device_not_reading", TVQErrc::deviceNotReading)
      .value("host_not_found", TVQErrc::hostNotFound);
}

// What the device takes, as the library knows it.
void bindDeviceRules(py::module_& module) {
  // Plain numbers need no conversion; pybind11 casts them when assigned as module attributes.
  module.attr("DEFAULT_COMMAND_PORT") = kDefaultCommandPort;
  module.attr("DEFAULT_FTP_PORT") = kDefaultFtpPort;
  // The constants are string_views, which need not end in a null byte, so each str is built from
  // data and size.
  module.attr("DEFAULT_FTP_USER") = py::str(kDefaultFtpUser.data(), kDefaultFtpUser.size());
  module.attr("DEFAULT_FTP_PASSWORD") =
      py::str(kDefaultFtpPassword.data(), kDefaultFtpPassword.size());
  module.attr("MEDIA_FOLDER") = py::str(kMediaFolder.data(), kMediaFolder.size());
  // MEDIA_SUFFIXES is an immutable tuple holding one str per suffix, in the library's order.
  py::tuple suffixes(kMediaSuffixes.size());
  for (std::size_t i = 0; i < kMediaSuffixes.size(); ++i) {
    suffixes[i] = py::str(kMediaSuffixes[i].data(), kMediaSuffixes[i].size());
  }
  module.attr("MEDIA_SUFFIXES") = suffixes;
  module.attr("MAX_PAYLOAD_BYTES") = kMaxPayloadBytes;
  module.def(
      "names_media_file", [](std::string_view name) { return namesMediaFile(name); },
      py::arg("name"), "Whether the device plays a file of this name (by its ending).");
  module.def(
      "stays_in_media_folder", [](std::string_view name) { return staysInMediaFolder(name); },
      py::arg("name"), "Whether a name relative to the media folder stays inside it.");
  module.def(
      "names_entry_in_media_folder",
      [](std::string_view name) { return namesEntryInMediaFolder(name); }, py::arg("name"),
      "Whether a name relative to the media folder names something inside it.");
  module.def(
      "card_name_problem", [](std::string_view name) { return cardNameProblem(name); },
      py::arg("name"),
      "What keeps one name off the device's card (FAT or exFAT); empty when it can hold it.");
  module.def(
      "card_name_key", [](std::string_view name) { return cardNameKey(name); }, py::arg("name"),
      "The form under which the card tells names apart.");
  module.def(
      "card_name_clashes",
      [](const std::vector<std::string>& names) {
        std::vector<std::pair<std::string, std::string>> clashes;
        for (auto& clash : cardNameClashes(names)) {
          clashes.emplace_back(std::move(clash.name), std::move(clash.problem));
        }
        return clashes;
      },
      py::arg("names"),
      "(name, problem) for each relative path that the card could not keep apart from "
      "another; what such a folder holds goes with it.");
}

// The library's log lines go to `sink(line)`; None restores standard error.
void bindLog(py::module_& module) {
  module.def(
      "set_log_sink",
      [](std::optional<py::function> sink) {
        if (!sink) {
          setLogSink({});
          return;
        }
        // Each log line reaches Python through PythonCallback, which takes the GIL only for that
        // call; setLogSink itself runs with the GIL released by the call guard.
        setLogSink([callback = PythonCallback(std::move(*sink))](std::string_view line) {
          callback.logLine(line);
        });
      },
      py::arg("sink"), py::call_guard<py::gil_scoped_release>());
}

}  // namespace

void bindSettings(py::module_& module) {
  // Settings is a plain value object: Python builds one with defaults, sets its fields, then
  // passes it to the Files, Session or Sync constructors.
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
              // The cast raises before anything is assigned, so a value of the wrong type leaves
              // the previous deadline in place.
              settings.ftpDeadline = Milliseconds(ms.cast<Milliseconds::rep>());
            }
          });
}

// EventLoop and Settings are bound before the classes whose constructors take them, so pybind11
// can name the Python types in those signatures.
void bindAll(py::module_& module) {
  module.doc() = "The compiled part of tvq; use the package tvq instead.";
  module.attr("__version__") = libraryVersion();
  bindErrorKinds(module);
  bindDeviceRules(module);
  bindLog(module);
  bindLoop(module);
  bindSettings(module);
  bindCommand(module);
  bindFiles(module);
  bindSessions(module);
  bindSync(module);
}

}  // namespace tvq::python

// The module's import name is _tvq; its init function only calls bindAll.
PYBIND11_MODULE(_tvq, module) { tvq::python::bindAll(module); }
