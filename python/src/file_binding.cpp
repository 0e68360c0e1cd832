/*
 * Exposes the file manager to Python as Files, whose methods turn a Python done callable, and an
 * optional progress callable, into the library's handlers and start one request each. Every
 * request method runs with the GIL released (WithoutGil) and reaches the manager through live(),
 * which raises once close() has dropped it. Handlers wrap the callables in PythonCallback, so done
 * is later called as done(kind, value, failure_code, message), value being the listing on success
 * and None on error.
 */
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "answers.h"
#include "bindings.h"
#include "python_callback.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQFileManager.h"

namespace tvq::python {
namespace {

// See command_binding.cpp: requests are made without the GIL.
using WithoutGil = py::call_guard<py::gil_scoped_release>;

// The listing is built inside complete() only when there is no error, and with the GIL held, since
// it makes Python objects; result is captured by reference and is still alive for that synchronous
// call.
TVQHandler<TVQFileResult> fileHandler(py::function&& done) {
  return [callback = PythonCallback(std::move(done))](std::error_code error, TVQFileResult result) {
    callback.complete(
        error, [&] { return py::object(listing(result)); }, result.failure);
  };
}

// None gives an empty handler; otherwise the callable is moved out of the optional, which the
// caller must not use afterwards, and each fraction is passed on as a float.
TVQProgressHandler progressHandler(std::optional<py::function>& progress) {
  if (!progress) return {};
  return [callback = PythonCallback(std::move(*progress))](float fraction) {
    callback.progress(fraction);
  };
}

// One file manager, ended by close() or by Python dropping it.
class Files {
 public:
  Files(const DeviceSettings& settings, const EventLoop& loop)
      : files_(std::make_unique<TVQFileManager>(settings, loop)) {}
  // Dropping the manager can drop PythonCallbacks, whose deleter takes the GIL; if this thread
  // holds it, it is released first so that another thread dropping a handler meanwhile does not
  // wait on this one.
  ~Files() {
    if (PyGILState_Check() != 0) {
      withoutGil([&] { close(); });
    } else {
      close();
    }
  }
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Without the GIL.
  void close() { files_.reset(); }
  // Every bound request goes through here, so a call after close() raises RuntimeError instead of
  // reaching a null manager.
  TVQFileManager& live() {
    if (!files_) throw std::runtime_error("the file manager is closed");
    return *files_;
  }

 private:
  std::unique_ptr<TVQFileManager> files_;
};

}  // namespace

void bindFiles(py::module_& module) {
  py::class_<Files>(module, "Files", "The device's media folder over FTP; one request at a time.")
      .def(py::init<const DeviceSettings&, const EventLoop&>(), py::arg("settings"),
           py::arg("loop"))
      .def("close", &Files::close, WithoutGil())
      .def(
          "stop_and_cancel_all_requests",
          [](Files& self) { self.live().stopAndCancelAllRequests(); }, WithoutGil())
      .def(
          "get_device_file_list",
          [](Files& self, py::function done) {
            auto handler = fileHandler(std::move(done));
            self.live().getDeviceFileList(std::move(handler));
          },
          py::arg("done"), WithoutGil())
      .def(
          "get_file_list_at_name",
          [](Files& self, const std::string& name, py::function done) {
            auto handler = fileHandler(std::move(done));
            self.live().getFileListAtName(name, std::move(handler));
          },
          py::arg("name"), py::arg("done"), WithoutGil())
      .def(
          "creat_directory_path",
          [](Files& self, const std::string& path, py::function done) {
            auto handler = fileHandler(std::move(done));
            self.live().creatDirectoryPath(path, std::move(handler));
          },
          py::arg("path"), py::arg("done"), WithoutGil())
      .def(
          "upload_file_path",
          [](Files& self, const std::string& path, std::optional<py::function> progress,
             py::function done) {
            auto onProgress = progressHandler(progress);
            auto handler = fileHandler(std::move(done));
            self.live().uploadFilePath(path, std::move(onProgress), std::move(handler));
          },
          py::arg("path"), py::arg("progress"), py::arg("done"), WithoutGil())
      .def(
          "upload_file_path_to_name",
          [](Files& self, const std::string& path, const std::string& name,
             std::optional<py::function> progress, py::function done) {
            auto onProgress = progressHandler(progress);
            auto handler = fileHandler(std::move(done));
            self.live().uploadFilePathToName(path, name, std::move(onProgress), std::move(handler));
          },
          py::arg("path"), py::arg("name"), py::arg("progress"), py::arg("done"), WithoutGil())
      .def(
          "delete_file_at_name",
          [](Files& self, const std::string& name, py::function done) {
            auto handler = fileHandler(std::move(done));
            self.live().deleteFileAtName(name, std::move(handler));
          },
          py::arg("name"), py::arg("done"), WithoutGil());
}

}  // namespace tvq::python
