/*
 * Exposes the device's command service to Python as class Command. Each request method converts
 * its arguments, lets go of the GIL, and wraps the Python `done` callable (and any `progress`
 * callable) in a PythonCallback inside a library handler. It then passes that handler to the
 * TVQSocketCommand. When the library answers, the handler converts the result with one of the as*
 * adapters and hands it, with the error, to the callback. close() or destruction resets the
 * TVQSocketCommand, after which every request throws from live().
 */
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
// The GIL is let go for the whole of a request's call: arguments are converted
// before it, and the callables are only moved (no reference counts touched)
// until the library holds them.
using WithoutGil = py::call_guard<py::gil_scoped_release>;

// A handler that hands the answer, made a Python object by `convert`, to `done`.
template <typename Answer, typename Convert>
TVQHandler<Answer> answerHandler(py::function&& done, Convert convert) {
  // The callback and the converter are stored in the returned handler. The answer is turned into a
  // Python object only inside the lambda handed to complete, so when that conversion happens is
  // left to complete.
  return
      [callback = PythonCallback(std::move(done)), convert](std::error_code error, Answer answer) {
        callback.complete(error, [&] { return py::object(convert(answer)); });
      };
}

TVQHandler<> doneHandler(py::function&& done) {
  return [callback = PythonCallback(std::move(done))](std::error_code error) {
    // This handler is for requests whose answer carries no value; success reaches Python as None.
    callback.complete(error, [] { return py::object(py::none()); });
  };
}

// These adapters share one return type, so answerHandler can take any of them as `convert`.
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
  // Python may drop the object while holding the GIL, and closing can run handlers that take the
  // GIL, so the GIL is let go first. When the GIL is not held, releasing it would be wrong, so
  // close runs directly.
  ~Command() {
    if (PyGILState_Check() != 0) {
      withoutGil([&] { close(); });
    } else {
      close();
    }
  }
  // Copies are deleted, so each Python object alone owns its connection.
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Without the GIL.
  void close() { command_.reset(); }
  // This is false once the object is closed, without touching the connection.
  bool isConnected() const { return command_ && command_->isConnected(); }

  // Without the GIL: the handler already holds the callable, so a refusal
  // (a closed object) drops it safely.
  TVQSocketCommand& live() {
    // pybind11 raises this to Python as a RuntimeError.
    if (!command_) throw std::runtime_error("the command object is closed");
    return *command_;
  }

 private:
  // This is null after close().
  std::unique_ptr<TVQSocketCommand> command_;
};

}  // namespace

void bindCommand(py::module_& module) {
  // Every request is bound with WithoutGil, while the `connected` property is bound without it and
  // runs with the GIL held.
  py::class_<Command>(module, "Command", "The device's command service: one TCP connection.")
      .def(py::init<const DeviceSettings&, const EventLoop&>(), py::arg("settings"),
           py::arg("loop"))
      .def("close", &Command::close, WithoutGil())
      .def_property_readonly("connected", &Command::isConnected)
      .def(
          "deinit", [](Command& self) { self.live().deinit(); }, WithoutGil())
      .def(
          "send_command_type",
          [](Command& self, std::uint32_t type, const Text& payload, py::function done) {
            // The reply body arrives as bytes; a payload of None reaches the library as an empty
            // optional.
            auto handler = answerHandler<std::vector<std::uint8_t>>(std::move(done), asBody);
            self.live().sendCommandType(type, payload, std::move(handler));
          },
          py::arg("type"), py::arg("payload"), py::arg("done"), WithoutGil())
      .def(
          "get_device_message",
          [](Command& self, py::function done) {
            // The device message is text, decoded with replacement.
            auto handler = answerHandler<std::string>(std::move(done), asText);
            self.live().getDeviceMessage(std::move(handler));
          },
          py::arg("done"), WithoutGil())
      .def(
          "request_upload_device",
          [](Command& self, py::function done) {
            // Integer answers go to Python as int.
            auto handler = answerHandler<int>(std::move(done), asInt);
            self.live().requestUploadDevice(std::move(handler));
          },
          py::arg("done"), WithoutGil())
      .def(
          "send_file_end",
          [](Command& self, py::function done) {
            auto handler = answerHandler<int>(std::move(done), asInt);
            self.live().sendFileEnd(std::move(handler));
          },
          py::arg("done"), WithoutGil())
      .def(
          "bing_user",
          [](Command& self, const Text& user, const Text& name, const Text& domain,
             py::function done) {
            auto handler = answerHandler<int>(std::move(done), asInt);
            // Each of user, name and domain may be None.
            self.live().bingUser(user, name, domain, std::move(handler));
          },
          py::arg("user"), py::arg("name"), py::arg("domain"), py::arg("done"), WithoutGil())
      .def(
          "device_power",
          [](Command& self, const Text& power, py::function done) {
            // The power request answers with a bool.
            auto handler = answerHandler<bool>(std::move(done), asBool);
            self.live().devicePower(power, std::move(handler));
          },
          py::arg("power"), py::arg("done"), WithoutGil())
      .def(
          "luminance_controller",
          [](Command& self, const Text& luminance, py::function done) {
            auto handler = answerHandler<std::string>(std::move(done), asText);
            self.live().luminanceController(luminance, std::move(handler));
          },
          py::arg("luminance"), py::arg("done"), WithoutGil())
      .def(
          "angle_controller",
          [](Command& self, const Text& angle, py::function done) {
            // An absent answer reaches Python as None.
            auto handler =
                answerHandler<std::optional<std::string>>(std::move(done), asOptionalText);
            self.live().angleController(angle, std::move(handler));
          },
          py::arg("angle"), py::arg("done"), WithoutGil())
      .def(
          "get_current_playing_file_name",
          [](Command& self, const Text& name, py::function done) {
            auto handler =
                answerHandler<std::optional<std::string>>(std::move(done), asOptionalText);
            // The file name may be None, both in the request and in the answer.
            self.live().getCurrentPlayingFileName(name, std::move(handler));
          },
          py::arg("name"), py::arg("done"), WithoutGil())
      .def(
          "connect_router_ssid",
          [](Command& self, const std::string& ssid, const std::string& password,
             py::function done) {
            // There is no answer value here: `done` gets None on success.
            auto handler = doneHandler(std::move(done));
            self.live().connectRouterSsid(ssid, password, std::move(handler));
          },
          py::arg("ssid"), py::arg("password"), py::arg("done"), WithoutGil())
      .def(
          "format_sd_card",
          [](Command& self, py::function done) {
            auto handler = answerHandler<int>(std::move(done), asInt);
            self.live().formatSDCard(std::move(handler));
          },
          py::arg("done"), WithoutGil())
      .def(
          "set_wifi_name",
          [](Command& self, const Text& name, py::function done) {
            auto handler = doneHandler(std::move(done));
            // The name may be None. The password here, and the SSID and password of
            // connect_router_ssid, must be str.
            self.live().setWiFiName(name, std::move(handler));
          },
          py::arg("name"), py::arg("done"), WithoutGil())
      .def(
          "set_wifi_password",
          [](Command& self, const std::string& password, py::function done) {
            auto handler = doneHandler(std::move(done));
            self.live().setWiFiPassword(password, std::move(handler));
          },
          py::arg("password"), py::arg("done"), WithoutGil())
      .def(
          "restart_command",
          [](Command& self, py::function done) {
            auto handler = answerHandler<int>(std::move(done), asInt);
            self.live().restartCommand(std::move(handler));
          },
          py::arg("done"), WithoutGil())
      .def(
          "updata_device_with_bin_path",
          [](Command& self, const Text& path, std::optional<py::function> progress,
             py::function done) {
            // The handler is left empty when `progress` is None, so the library receives an empty
            // progress handler.
            TVQProgressHandler onProgress;
            if (progress) {
              onProgress = [callback = PythonCallback(std::move(*progress))](float fraction) {
                // The fraction goes to Python as given.
                callback.progress(fraction);
              };
            }
            TVQHandler<TVQUpdateResult> handler = [callback = PythonCallback(std::move(done))](
                                                      std::error_code error,
                                                      TVQUpdateResult result) {
              // Only the result code becomes the answer; result.failure goes to complete alongside
              // it.
              callback.complete(
                  error, [&] { return py::object(py::int_(result.code)); }, result.failure);
            };
            // The update's path is optional, so None is allowed.
            self.live().updataDeviceWithBinPath(path, std::move(onProgress), std::move(handler));
          },
          py::arg("path"), py::arg("progress"), py::arg("done"), WithoutGil());
}

}  // namespace tvq::python
