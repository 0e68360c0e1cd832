#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <utility>

#include "answers.h"
#include "bindings.h"
#include "python_callback.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQFileManager.h"

namespace tvq::python {
namespace {

TVQHandler<TVQFileResult> fileHandler(py::object done) {
  return [callback = PythonCallback(std::move(done))](std::error_code error, TVQFileResult result) {
    callback.complete(
        error, [&] { return py::object(listing(result)); }, result.failure);
  };
}

// One file manager, ended by close() or by Python dropping it.
class Files {
 public:
  Files(const DeviceSettings& settings, const EventLoop& loop)
      : files_(std::make_unique<TVQFileManager>(settings, loop)) {}
  ~Files() { close(); }
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  void close() {
    if (!files_) return;
    if (PyGILState_Check() != 0) {
      withoutGil([&] { files_.reset(); });
    } else {
      files_.reset();
    }
  }

  template <typename Ask>
  void ask(Ask&& ask) {
    TVQFileManager& files = live();
    withoutGil([&] { ask(files); });
  }

 private:
  TVQFileManager& live() {
    if (!files_) throw std::runtime_error("the file manager is closed");
    return *files_;
  }

  std::unique_ptr<TVQFileManager> files_;
};

}  // namespace

void bindFiles(py::module_& module) {
  py::class_<Files>(module, "Files", "The device's media folder over FTP; one request at a time.")
      .def(py::init<const DeviceSettings&, const EventLoop&>(), py::arg("settings"),
           py::arg("loop"))
      .def("close", &Files::close)
      .def("stopAndCancelAllRequests",
           [](Files& self) { self.ask([](TVQFileManager& f) { f.stopAndCancelAllRequests(); }); })
      .def("getDeviceFileList",
           [](Files& self, py::object done) {
             auto handler = fileHandler(std::move(done));
             self.ask([&](TVQFileManager& f) { f.getDeviceFileList(handler); });
           })
      .def("creatDirectoryPath",
           [](Files& self, const std::string& path, py::object done) {
             auto handler = fileHandler(std::move(done));
             self.ask([&](TVQFileManager& f) { f.creatDirectoryPath(path, handler); });
           })
      .def("uploadFilePath",
           [](Files& self, const std::string& path, py::object progress, py::object done) {
             TVQProgressHandler onProgress;
             if (!progress.is_none()) {
               onProgress = [callback = PythonCallback(std::move(progress))](float fraction) {
                 callback.progress(fraction);
               };
             }
             auto handler = fileHandler(std::move(done));
             self.ask([&](TVQFileManager& f) { f.uploadFilePath(path, onProgress, handler); });
           })
      .def("deleteFileAtName", [](Files& self, const std::string& name, py::object done) {
        auto handler = fileHandler(std::move(done));
        self.ask([&](TVQFileManager& f) { f.deleteFileAtName(name, handler); });
      });
}

}  // namespace tvq::python
