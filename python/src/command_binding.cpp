#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "answers.h"
#include "bindings.h"
#include "python_callback.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq::python {
namespace {

using Text = std::optional<std::string>;

// A handler that hands the answer, made a Python object by `convert`, to `done`.
template <typename Answer, typename Convert>
TVQHandler<Answer> answerHandler(py::object done, Convert convert) {
  return
      [callback = PythonCallback(std::move(done)), convert](std::error_code error, Answer answer) {
        callback.complete(error, [&] { return py::object(convert(answer)); });
      };
}

TVQHandler<> doneHandler(py::object done) {
  return [callback = PythonCallback(std::move(done))](std::error_code error) {
    callback.complete(error, [] { return py::object(py::none()); });
  };
}

py::object asInt(int value) { return py::int_(value); }
py::object asBool(bool value) { return py::bool_(value); }
py::object asText(const std::string& value) { return text(value); }
py::object asOptionalText(const std::optional<std::string>& value) { return optionalText(value); }
py::object asBody(const std::vector<std::uint8_t>& value) { return body(value); }

// One command object, ended by close() or by Python dropping it. Ending it
// cancels its waiting requests; their handlers may take the GIL meanwhile.
class Command {
 public:
  Command(const DeviceSettings& settings, const EventLoop& loop)
      : command_(std::make_unique<TVQSocketCommand>(settings, loop)) {}
  ~Command() { close(); }
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  void close() {
    if (!command_) return;
    if (PyGILState_Check() != 0) {
      withoutGil([&] { command_.reset(); });
    } else {
      command_.reset();
    }
  }

  void deinit() {
    withoutGil([&] { live().deinit(); });
  }

  // Builds the handler while the GIL is held, then asks without it.
  template <typename Ask>
  void ask(Ask&& ask) {
    TVQSocketCommand& command = live();
    withoutGil([&] { ask(command); });
  }

 private:
  TVQSocketCommand& live() {
    if (!command_) throw std::runtime_error("the command object is closed");
    return *command_;
  }

  std::unique_ptr<TVQSocketCommand> command_;
};

}  // namespace

void bindCommand(py::module_& module) {
  py::class_<Command>(module, "Command", "The device's command service: one TCP connection.")
      .def(py::init<const DeviceSettings&, const EventLoop&>(), py::arg("settings"),
           py::arg("loop"))
      .def("close", &Command::close)
      .def("deinit", &Command::deinit)
      .def("sendCommandType",
           [](Command& self, std::uint32_t type, const Text& payload, py::object done) {
             auto handler = answerHandler<std::vector<std::uint8_t>>(std::move(done), asBody);
             self.ask([&](TVQSocketCommand& c) { c.sendCommandType(type, payload, handler); });
           })
      .def("getDeviceMessage",
           [](Command& self, py::object done) {
             auto handler = answerHandler<std::string>(std::move(done), asText);
             self.ask([&](TVQSocketCommand& c) { c.getDeviceMessage(handler); });
           })
      .def("requestUploadDevice",
           [](Command& self, py::object done) {
             auto handler = answerHandler<int>(std::move(done), asInt);
             self.ask([&](TVQSocketCommand& c) { c.requestUploadDevice(handler); });
           })
      .def("sendFileEnd",
           [](Command& self, py::object done) {
             auto handler = answerHandler<int>(std::move(done), asInt);
             self.ask([&](TVQSocketCommand& c) { c.sendFileEnd(handler); });
           })
      .def("bingUser",
           [](Command& self, const Text& user, const Text& name, const Text& domain,
              py::object done) {
             auto handler = answerHandler<int>(std::move(done), asInt);
             self.ask([&](TVQSocketCommand& c) { c.bingUser(user, name, domain, handler); });
           })
      .def("devicePower",
           [](Command& self, const Text& power, py::object done) {
             auto handler = answerHandler<bool>(std::move(done), asBool);
             self.ask([&](TVQSocketCommand& c) { c.devicePower(power, handler); });
           })
      .def("luminanceController",
           [](Command& self, const Text& luminance, py::object done) {
             auto handler = answerHandler<std::string>(std::move(done), asText);
             self.ask([&](TVQSocketCommand& c) { c.luminanceController(luminance, handler); });
           })
      .def("angleController",
           [](Command& self, const Text& angle, py::object done) {
             auto handler =
                 answerHandler<std::optional<std::string>>(std::move(done), asOptionalText);
             self.ask([&](TVQSocketCommand& c) { c.angleController(angle, handler); });
           })
      .def("getCurrentPlayingFileName",
           [](Command& self, const Text& name, py::object done) {
             auto handler =
                 answerHandler<std::optional<std::string>>(std::move(done), asOptionalText);
             self.ask([&](TVQSocketCommand& c) { c.getCurrentPlayingFileName(name, handler); });
           })
      .def(
          "connectRouterSsid",
          [](Command& self, const std::string& ssid, const std::string& password, py::object done) {
            auto handler = doneHandler(std::move(done));
            self.ask([&](TVQSocketCommand& c) { c.connectRouterSsid(ssid, password, handler); });
          })
      .def("formatSDCard",
           [](Command& self, py::object done) {
             auto handler = answerHandler<int>(std::move(done), asInt);
             self.ask([&](TVQSocketCommand& c) { c.formatSDCard(handler); });
           })
      .def("setWiFiName",
           [](Command& self, const Text& name, py::object done) {
             auto handler = doneHandler(std::move(done));
             self.ask([&](TVQSocketCommand& c) { c.setWiFiName(name, handler); });
           })
      .def("setWiFiPassword",
           [](Command& self, const std::string& password, py::object done) {
             auto handler = doneHandler(std::move(done));
             self.ask([&](TVQSocketCommand& c) { c.setWiFiPassword(password, handler); });
           })
      .def("restartCommand",
           [](Command& self, py::object done) {
             auto handler = answerHandler<int>(std::move(done), asInt);
             self.ask([&](TVQSocketCommand& c) { c.restartCommand(handler); });
           })
      .def("updataDeviceWithBinPath", [](Command& self, const Text& path, py::object progress,
                                         py::object done) {
        TVQProgressHandler onProgress;
        if (!progress.is_none()) {
          onProgress = [callback = PythonCallback(std::move(progress))](float fraction) {
            callback.progress(fraction);
          };
        }
        TVQHandler<TVQUpdateResult> handler = [callback = PythonCallback(std::move(done))](
                                                  std::error_code error, TVQUpdateResult result) {
          callback.complete(
              error, [&] { return py::object(py::int_(result.code)); }, result.failure);
        };
        self.ask(
            [&](TVQSocketCommand& c) { c.updataDeviceWithBinPath(path, onProgress, handler); });
      });
}

}  // namespace tvq::python
