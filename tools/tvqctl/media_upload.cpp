#include "media_upload.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "file_request.h"
#include "interrupt_hook.h"
#include "name_results.h"
#include "progress_display.h"
#include "tvq/TVQFileSession.h"
#include "value_checks.h"

namespace tvqctl {
namespace {

using tvq::TVQFileResult;
using tvq::TVQFileSession;
using Handler = tvq::TVQHandler<TVQFileResult>;

bool isServerReply(int code) { return code >= 400 && code < 600; }

// One run of `upload`. Each file goes up under a temporary name and takes its
// own name only when whole, so an interrupted upload leaves the old file in
// place. A server that refuses the rename gets the file under its own name
// instead, from then on, and the run says so once.
class UploadRun {
 public:
  UploadRun(Invocation& invocation, const std::vector<std::string>& paths,
            const std::vector<std::string>& names)
      : invocation_(invocation), paths_(paths), names_(names) {}

  Task<NameOutcome> attempt(std::size_t i) {
    const std::string& path = paths_[i];
    const std::string& name = names_[i];
    ProgressLine progress = invocation_.progress("upload " + name);
    if (direct_) co_return co_await writeDirectly(path, name, progress);

    auto reply = co_await ask<TVQFileResult>([&](Handler done) {
      session().uploadFilePathToName(
          path, name, [&progress](float fraction) { progress.update(fraction); }, std::move(done));
    });
    if (interrupted_) co_return interruptedFailure(name);
    if (!reply.error) co_return "uploaded " + name;
    const auto& failure = reply.value.failure;
    bool renameRefused = false;
    if (failure && isServerReply(failure->failureCode)) {
      renameRefused = co_await holdsWholeTemporary(path, name);
    }
    if (interrupted_) co_return interruptedFailure(name);
    if (!renameRefused) {
      co_return fileRequestFailed(invocation_, reply.error, reply.value, "the upload of " + name);
    }
    // The whole file is there under its temporary name: only the rename failed.
    const std::string temporary = TVQFileSession::temporaryNameFor(path, name);
    co_await ask<TVQFileResult>(
        [&](Handler done) { session().deleteFileAtName(temporary, std::move(done)); });
    if (interrupted_) co_return interruptedFailure(name);
    NameOutcome written = co_await writeDirectly(path, name, progress);
    // A refusal that was about this name alone (a folder in its place) leaves
    // the way of the next files as it was.
    if (std::holds_alternative<std::string>(written)) {
      direct_ = true;
      directNote_ = "upload: the server refused to rename " + name + " into place (\"" +
                    failure->serverReply +
                    "\"), so files are written under their own names: an interrupted upload "
                    "leaves a part there";
    }
    co_return written;
  }

  void interrupt() {
    interrupted_ = true;
    if (session_) session_->stopAndCancelAllRequests();
    if (usedFileManager_) invocation_.fileManager().stopAndCancelAllRequests();
  }

  // What the run must say besides each file's line, or an empty text.
  const std::string& directNote() const { return directNote_; }

 private:
  TVQFileSession& session() {
    if (!session_) session_ = std::make_unique<TVQFileSession>(invocation_.settings());
    return *session_;
  }

  // Whether the upload's temporary file is on the server, whole.
  Task<bool> holdsWholeTemporary(const std::string& path, const std::string& name) {
    const std::string temporary = TVQFileSession::temporaryNameFor(path, name);
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (temporary.empty() || error) co_return false;
    const std::string folder = temporary.substr(0, temporary.rfind('/') + 1);
    const std::string folderName = folder.empty() ? folder : folder.substr(0, folder.size() - 1);
    auto listed = co_await ask<TVQFileResult>(
        [&](Handler done) { session().getFileListAtName(folderName, std::move(done)); });
    if (listed.error) co_return false;
    const std::string own = temporary.substr(folder.size());
    for (const auto& entry : listed.value.entries) {
      if (entry.name == own) co_return entry.size&&* entry.size == size;
    }
    co_return false;
  }

  Task<NameOutcome> writeDirectly(const std::string& path, const std::string& name,
                                  ProgressLine& progress) {
    usedFileManager_ = true;
    auto written = co_await runFileRequest(
        invocation_, "the upload of " + name, [&](tvq::TVQFileManager& m, Handler done) {
          m.uploadFilePath(
              path, [&progress](float fraction) { progress.update(fraction); }, std::move(done));
        });
    if (interrupted_) co_return interruptedFailure(name, true);
    if (auto* failure = std::get_if<Failure>(&written)) co_return std::move(*failure);
    co_return "uploaded " + name;
  }

  Failure interruptedFailure(const std::string& name, bool writingDirectly = false) const {
    if (writingDirectly) {
      return {ExitStatus::interrupted,
              "interrupted; written under its own name, so the device holds a part of " + name};
    }
    return {ExitStatus::interrupted,
            "interrupted; " + name +
                " on the device is as it was (what was sent waits under a temporary name for "
                "the next upload of the file)"};
  }

  Invocation& invocation_;
  const std::vector<std::string>& paths_;
  const std::vector<std::string>& names_;
  std::unique_ptr<TVQFileSession> session_;
  bool usedFileManager_ = false;
  bool direct_ = false;
  bool interrupted_ = false;
  std::string directNote_;
};

}  // namespace

Task<Outcome> runUpload(Invocation& invocation) {
  const auto& paths = invocation.arguments().positionals;
  if (paths.empty()) co_return badArguments("upload needs at least one file");
  std::vector<std::string> names;
  for (const auto& path : paths) {
    if (auto problem = checkReadableFile(path); !problem.empty()) co_return badArguments(problem);
    names.push_back(lastPathComponent(path));
    if (auto problem = checkMediaName("the file name", names.back()); !problem.empty()) {
      co_return badArguments(problem);
    }
  }
  UploadRun run(invocation, paths, names);
  const InterruptHook hook(invocation, [&run] { run.interrupt(); });
  Outcome outcome = co_await forEachName("upload", names, "uploaded",
                                         [&run](std::size_t i) { return run.attempt(i); });
  if (!run.directNote().empty()) {
    auto* failure = std::get_if<Failure>(&outcome);
    (failure ? failure->partial : std::get<Result>(outcome)).note(run.directNote());
  }
  co_return outcome;
}

}  // namespace tvqctl
