/*
 * Exposes the library's logged-in file session to Python as Session. Unlike the file manager
 * binding, its methods have no call guard: each builds its PythonCallback wrappers while holding
 * the GIL, then ask() checks that the session is open and runs the request through withoutGil.
 * done receives (kind, value, failure_code, message), value being a (listing, uploaded size) tuple
 * on success.
 */
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <utility>

#include "answers.h"
#include "bindings.h"
#include "python_callback.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQFileSession.h"

namespace tvq::python {
namespace {

// On success the value is a two-item tuple of the listing and result.uploadedSize, built only then
// and with the GIL held.
TVQHandler<TVQFileResult> sessionHandler(py::object done) {
  return [callback = PythonCallback(std::move(done))](std::error_code error, TVQFileResult result) {
    callback.complete(
        error, [&] { return py::object(py::make_tuple(listing(result), result.uploadedSize)); },
        result.failure);
  };
}

// One logged-in file session, ended by close() or by Python dropping it.
class Session {
 public:
  Session(const DeviceSettings& settings, const EventLoop& loop)
      : session_(std::make_unique<TVQFileSession>(settings, loop)) {}
  // close() may run any number of times: once the pointer is null it returns at once.
  ~Session() { close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void close() {
    if (!session_) return;
    // If this thread holds the GIL, the session is destroyed with it released, since dropping its
    // handlers takes the GIL in PythonCallback's deleter.
    if (PyGILState_Check() != 0) {
      withoutGil([&] { session_.reset(); });
    } else {
      session_.reset();
    }
  }

  template <typename Ask>
  void ask(Ask&& ask) {
    // The reference is taken before the GIL is released, so only the library call runs without it;
    // a closed session raises here instead.
    if (!session_) throw std::runtime_error("the file session is closed");
    TVQFileSession& session = *session_;
    withoutGil([&] { ask(session); });
  }

 private:
  std::unique_ptr<TVQFileSession> session_;
};

}  // namespace

void bindSessions(py::module_& module) {
  py::class_<Session>(module, "Session",
                      "One logged-in session with the media folder; one request at a time.")
      .def(py::init<const DeviceSettings&, const EventLoop&>(), py::arg("settings"),
           py::arg("loop"))
      .def("close", &Session::close)
      .def("stop_and_cancel_all_requests",
           [](Session& self) { self.ask([](TVQFileSession& s) { s.stopAndCancelAllRequests(); }); })
      .def("get_file_list_at_name",
           [](Session& self, const std::string& name, py::object done) {
             auto handler = sessionHandler(std::move(done));
             // handler and name are captured by reference; the lambda runs synchronously inside
             // ask(), before either goes out of scope.
             self.ask([&](TVQFileSession& s) { s.getFileListAtName(name, handler); });
           })
      .def("create_folder_at_name",
           [](Session& self, const std::string& name, py::object done) {
             auto handler = sessionHandler(std::move(done));
             self.ask([&](TVQFileSession& s) { s.createFolderAtName(name, handler); });
           })
      .def("upload_file_path_to_name",
           [](Session& self, const std::string& path, const std::string& name, py::object progress,
              py::object done) {
             // None leaves the handler empty, so the session makes no progress calls.
             TVQProgressHandler onProgress;
             if (!progress.is_none()) {
               onProgress = [callback = PythonCallback(std::move(progress))](float fraction) {
                 callback.progress(fraction);
               };
             }
             auto handler = sessionHandler(std::move(done));
             self.ask([&](TVQFileSession& s) {
               s.uploadFilePathToName(path, name, onProgress, handler);
             });
           })
      .def("delete_file_at_name",
           [](Session& self, const std::string& name, py::object done) {
             auto handler = sessionHandler(std::move(done));
             self.ask([&](TVQFileSession& s) { s.deleteFileAtName(name, handler); });
           })
      .def_static("is_temporary_name", &TVQFileSession::isTemporaryName, py::arg("name"),
                  "Whether a listed name is an upload's temporary file.")
      .def_static("temporary_name_for", &TVQFileSession::temporaryNameFor, py::arg("path"),
                  py::arg("name"),
                  "The temporary file that an upload of `path` to `name` uses; empty when "
                  "`path` cannot be read.");
}

}  // namespace tvq::python
