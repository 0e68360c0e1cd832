// Sync, the library's: Python starts it and awaits its result.
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bindings.h"
#include "python_callback.h"
#include "tvq/TVQError.h"
#include "tvq/TVQSync.h"

namespace tvq::python {
namespace {

// Local names as os.fsdecode gives them: bytes that are not UTF-8 come back
// as they were with os.fsencode, and name the same file.
py::str localText(const std::string& bytes) {
  // Decodes with the file system encoding and its error handler, as os.fsdecode does; a failure
  // leaves a Python error set, which is raised as error_already_set.
  PyObject* decoded =
      PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (decoded == nullptr) throw py::error_already_set();
  // The decode returns a new reference, which reinterpret_steal takes over without adding another.
  return py::reinterpret_steal<py::str>(decoded);
}

py::list namesWithReasons(const std::vector<TVQSyncLeftOut>& entries) {
  py::list list;
  for (const auto& entry : entries)
    list.append(py::make_tuple(localText(entry.name), entry.reason));
  return list;
}

// Same mapping as for done callbacks: the library's own codes keep their value, and codes of other
// categories become -1.
int errorKind(std::error_code error) {
  return error.category() == tvqCategory() ? error.value() : -1;
}

// (kind, failure_code, message, errno): as a handler's error, and the file
// system's error number when the local folder could not be read.
py::tuple errorTuple(std::error_code error, const std::optional<TVQFailureReport>& failure) {
  // Errors of the generic or system category come from the operating system, so their value is an
  // errno; a missing local folder, for example, gives kind -1 with the ENOENT number as the fourth
  // item, while library errors put None there.
  const bool local = error.category() == std::generic_category() ||
                     error.category() == std::system_category();
  return py::make_tuple(errorKind(error), failure ? failure->failureCode : 0,
                        failure ? failure->message() : error.message(),
                        local ? py::object(py::int_(error.value())) : py::object(py::none()));
}

// The fields of tvq.SyncResult, and `error` for a failure of the whole sync.
py::dict resultDict(const TVQSyncResult& result) {
  py::list uploaded, created, failed, notTried, unreadable;
  // result.steps holds the outcome of the entry of result.plan.steps at the same index, and the
  // loop walks the outcomes.
  for (std::size_t i = 0; i < result.steps.size(); ++i) {
    const auto& step = result.plan.steps[i];
    const auto& outcome = result.steps[i];
    const bool upload = step.action == TVQSyncAction::upload;
    const py::str name = localText(step.name);
    // A step lands in at most one list: finished uploads in uploaded, finished folder creations in
    // created, failures with their error tuple in failed, and uploads that neither finished nor
    // failed in not_tried; a folder creation that neither finished nor failed appears in none.
    if (outcome.outcome == TVQSyncOutcome::done && upload) uploaded.append(name);
    if (outcome.outcome == TVQSyncOutcome::done && step.action == TVQSyncAction::createFolder)
      created.append(name);
    if (outcome.outcome == TVQSyncOutcome::failed)
      failed.append(py::make_tuple(name, errorTuple(outcome.error, outcome.failure)));
    if (outcome.outcome != TVQSyncOutcome::done && outcome.outcome != TVQSyncOutcome::failed &&
        upload)
      notTried.append(name);
  }
  for (const auto& name : result.local.unreadable) unreadable.append(localText(name));
  py::dict dict;
  dict["uploaded"] = uploaded;
  dict["created"] = created;
  dict["unchanged"] = result.plan.unchanged;
  dict["bytes_uploaded"] = result.bytesUploaded;
  dict["skipped"] = namesWithReasons(result.local.skipped);
  dict["not_sent"] = namesWithReasons(result.local.rejected);
  dict["failed"] = failed;
  dict["sessions_refused"] = result.sessionsRefused;
  dict["unreadable"] = unreadable;
  dict["not_tried"] = notTried;
  dict["conflicts"] = namesWithReasons(result.plan.conflicts);
  // error is None unless the whole sync failed; failures of single steps stay in failed.
  dict["error"] = result.failure ? py::object(errorTuple(result.failure->error,
                                                         result.failure->failure))
                                 : py::object(py::none());
  return dict;
}

// One sync, ended by close() or by Python dropping it.
class Sync {
 public:
  Sync(const DeviceSettings& device, const EventLoop& loop, const py::object& localFolder,
       const std::string& remoteFolder, std::size_t transfers) {
    TVQSyncSettings settings;
    // os.fsencode accepts str, bytes or a path-like object and yields bytes, so a name that is not
    // valid UTF-8 still reaches the library as its original bytes.
    settings.localFolder = py::module_::import("os").attr("fsencode")(localFolder).cast<std::string>();
    settings.remoteFolder = remoteFolder;
    settings.transfers = transfers;
    sync_ = std::make_unique<TVQSync>(device, loop, std::move(settings));
  }
  ~Sync() { close(); }
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  // `progress(done_bytes, total)` after each file sent; `done` with the
  // result's fields.
  void start(py::object progress, py::object done) {
    if (!sync_) throw std::runtime_error("the sync is closed");
    TVQSyncProgressHandler onProgress;
    if (!progress.is_none()) {
      // Only notices of a file that ended and was sent reach Python, as (bytes done, total bytes).
      onProgress = [callback = PythonCallback(std::move(progress))](const TVQSyncProgress& p) {
        if (p.ended && p.sent) callback.counts(p.bytesDone, p.bytes);
      };
    }
    TVQHandler<TVQSyncResult> handler = [callback = PythonCallback(std::move(done))](
                                            std::error_code error, TVQSyncResult result) {
      // No failure report is passed, so an error reaches done with failure code 0 and the error's
      // own message.
      callback.complete(error, [&] { return py::object(resultDict(result)); });
    };
    // The sync is unwrapped while the GIL is held; only the start call itself goes through
    // withoutGil.
    TVQSync& sync = *sync_;
    withoutGil([&] { sync.start(std::move(onProgress), std::move(handler)); });
  }

  void close() {
    if (!sync_) return;
    if (PyGILState_Check() != 0) {
      withoutGil([&] { sync_.reset(); });
    } else {
      sync_.reset();
    }
  }

 private:
  std::unique_ptr<TVQSync> sync_;
};

}  // namespace

void bindSync(py::module_& module) {
  py::class_<Sync>(module, "Sync", "A sync of a local folder onto the media folder.")
      .def(py::init<const DeviceSettings&, const EventLoop&, const py::object&,
                    const std::string&, std::size_t>(),
           py::arg("settings"), py::arg("loop"), py::arg("local_folder"),
           py::arg("remote_folder"), py::arg("transfers"))
      .def("start", &Sync::start, py::arg("progress"), py::arg("done"))
      .def("close", &Sync::close,
           "Ends the sync: what runs stops, and nothing more is reported.");
}

}  // namespace tvq::python
