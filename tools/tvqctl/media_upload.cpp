/*
 * Carries out the upload command. Every local path and its media name are checked before anything
 * is sent; then forEachName calls UploadRun::attempt by index for each name. All files share one
 * file session, made at first use, which an interrupt hook can cancel. A note about writing in
 * place, set by any attempt, is attached to the final result or to the failure's partial result.
 */
#include "media_upload.h"

#include <memory>
#include <string>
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

// One run of `upload`. Each file goes up under a temporary name and takes its
// own name only when whole, so an interrupted upload leaves the old file in
// place. A server that refuses the rename gets the files under their own
// names from the library instead, and the run says so once.
class UploadRun {
 public:
  UploadRun(Invocation& invocation, const std::vector<std::string>& paths,
            const std::vector<std::string>& names)
      : invocation_(invocation), paths_(paths), names_(names) {}

  Task<NameOutcome> attempt(std::size_t i) {
    const std::string& path = paths_[i];
    const std::string& name = names_[i];
    // progress lives in the coroutine frame across the co_await, which lets the callback hold it
    // by reference while the upload runs.
    ProgressLine progress = invocation_.progress("upload " + name);
    auto reply = co_await ask<TVQFileResult>([&](Handler done) {
      session().uploadFilePathToName(
          path, name, [&progress](float fraction) { progress.update(fraction); }, std::move(done));
    });
    // An interrupt is reported as such, whatever the reply holds, with a message that tells
    // whether the device's copy changed.
    if (interrupted_) co_return interruptedFailure(name);
    // Checked whether or not the upload failed; only the first reply written in place sets the
    // note, which later ones leave as it is.
    if (reply.value.writtenInPlace && !writesInPlace_) {
      writesInPlace_ = true;
      directNote_ =
          "upload: the server refused to rename " + name +
          " into place, so files are written under their own names: an interrupted upload "
          "leaves a part there";
    }
    if (!reply.error) co_return "uploaded " + name;
    co_return fileRequestFailed(invocation_, reply.error, reply.value, "the upload of " + name);
  }

  void interrupt() {
    interrupted_ = true;
    // With no session yet nothing is running; the flag still makes the next attempt report the
    // interruption once its reply comes.
    if (session_) session_->stopAndCancelAllRequests();
  }

  // What the run must say besides each file's line, or an empty text.
  const std::string& directNote() const { return directNote_; }

 private:
  TVQFileSession& session() {
    if (!session_) session_ = std::make_unique<TVQFileSession>(invocation_.settings());
    return *session_;
  }

  Failure interruptedFailure(const std::string& name) const {
    if (writesInPlace_) {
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
  bool writesInPlace_ = false;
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
