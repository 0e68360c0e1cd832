/*
 * Turns the sync library's result into what the `sync` command prints, the JSON fields it returns
 * and its exit status. syncOutcome tries three paths in order: a failure that ended the run before
 * its steps goes to runFailure, a real run whose plan trips the deletion guard goes to
 * refuseDeletions, and everything else goes to report. report walks the plan steps alongside their
 * outcomes, notes each one, builds the JSON arrays and the summary line, and picks the final
 * status last. The helpers above it build text or JSON from one step or one list and keep no state
 * of their own.
 */
#include "sync_report.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "file_request.h"
#include "sync_progress.h"

namespace tvqctl {
namespace {

using tvq::TVQSyncOutcome;
using SyncAction = tvq::TVQSyncAction;
using SyncStep = tvq::TVQSyncStep;
using StepResult = tvq::TVQSyncStepResult;

// An empty name stands for the synced folder itself, so a listing failure there reads "the file
// list of the folder".
std::string shown(const std::string& name) { return name.empty() ? "the folder" : name; }

// Names the step as the object of a failure message made by fileRequestFailed, e.g. "the upload of
// a/b.mp4".
std::string stepWhat(const SyncStep& step) {
  switch (step.action) {
    case SyncAction::createFolder:
      return "the folder " + step.name;
    case SyncAction::upload:
      return "the upload of " + step.name;
    case SyncAction::deleteFile:
      return "the deletion of " + step.name;
    case SyncAction::removeFolder:
      return "the removal of " + step.name;
  }
  // Reached only for an action value outside the four cases, which gives an empty text.
  return {};
}

// The line printed for one step: the planned step in a dry run, the done step otherwise. Only a
// dry-run upload adds the step's reason and its byteCount size in brackets.
std::string stepLine(const SyncStep& step, bool dryRun) {
  switch (step.action) {
    case SyncAction::createFolder:
      return (dryRun ? "would create folder " : "created folder ") + step.name;
    case SyncAction::upload:
      if (!dryRun) return "uploaded " + step.name;
      return "would upload " + step.name + " (" + step.reason + ", " + byteCount(step.size) + ")";
    case SyncAction::deleteFile:
      return (dryRun ? "would delete " : "deleted ") + step.name;
    case SyncAction::removeFolder:
      return (dryRun ? "would remove folder " : "removed folder ") + step.name;
  }
  return {};
}

// Entries marked leadsOut get a hint that --follow-links would take them in.
std::string skippedReason(const tvq::TVQSyncLeftOut& skipped) {
  return skipped.leadsOut ? skipped.reason + " (--follow-links follows it)" : skipped.reason;
}

// The plan entry in JSON. Only uploads carry a size and a reason.
Json stepJson(const SyncStep& step) {
  Json json = {{"action", tvq::syncActionName(step.action)}, {"name", step.name}};
  if (step.action == SyncAction::upload) {
    json["size"] = step.size;
    json["reason"] = step.reason;
  }
  return json;
}

// An upload that an interruption cut short, and what its temporary file holds.
std::string cutShortText(const SyncStep& step, const StepResult& outcome) {
  // With no known size of the temporary file the text says so. With one, e.g. 300 bytes of a
  // 2000-byte file, it reads "cut short; its temporary file holds 300 of 2000 bytes (the next run
  // finishes it)".
  if (!outcome.temporaryBytes)
    return "cut short; what its temporary file holds is not known (the next run "
           "finishes it)";
  return "cut short; its temporary file holds " + std::to_string(*outcome.temporaryBytes) + " of " +
         std::to_string(step.size) + " bytes (the next run finishes it)";
}

// The outer optional tells whether the step was tried and the inner one whether it failed. No
// value gives "not-tried"; an empty inner value is a done step, the only case with ok true; a set
// inner value adds the failure's kind, status, message and any server reply. Callers pick the case
// by passing std::nullopt, an empty optional<Failure> or a Failure.
Json outcomeJson(const SyncStep& step, const std::optional<std::optional<Failure>>& outcome) {
  Json json = {{"action", tvq::syncActionName(step.action)}, {"name", step.name}};
  json["ok"] = outcome && !*outcome;
  if (!outcome) {
    json["error"] = "not-tried";
  } else if (*outcome) {
    const Failure& failure = **outcome;
    json["error"] = failureKind(failure.status);
    json["status"] = static_cast<int>(failure.status);
    json["message"] = failure.message;
    if (!failure.serverReply.empty()) json["server_reply"] = failure.serverReply;
  }
  return json;
}

// What the run sent: of the uploads it finished, or of those cut short.
std::uint64_t bytesSent(const tvq::TVQSyncResult& result, TVQSyncOutcome outcome) {
  // Sums the bytesSent recorded on each step result with the matching outcome, so done and
  // cut-short uploads are counted apart.
  std::uint64_t bytes = 0;
  for (const auto& step : result.steps) {
    if (step.outcome == outcome) bytes += step.bytesSent;
  }
  return bytes;
}

std::size_t countOf(const tvq::TVQSyncResult& result, TVQSyncOutcome outcome) {
  return static_cast<std::size_t>(
      std::count_if(result.steps.begin(), result.steps.end(),
                    [outcome](const StepResult& step) { return step.outcome == outcome; }));
}

// "3 uploaded (4.5 MiB), 1 deleted, 40 unchanged"; a dry run says what it would do.
std::string summary(const tvq::TVQSyncSettings& settings, const tvq::TVQSyncResult& result) {
  const auto& plan = result.plan;
  const bool dry = settings.dryRun;
  std::uint64_t bytes = 0;
  // One counter per action, indexed by the action's enum value, so this relies on the four actions
  // having the values 0 to 3.
  std::vector<std::size_t> counts(4, 0);
  // The synced folder itself, made before the steps, is a folder created too.
  if (result.createdFolder) ++counts[static_cast<std::size_t>(SyncAction::createFolder)];
  // A real run counts only done steps, leaving failed, untried and cut-short ones out. A dry run
  // counts every planned step.
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    if (!dry && result.steps[i].outcome != TVQSyncOutcome::done) continue;
    ++counts[static_cast<std::size_t>(plan.steps[i].action)];
    if (dry && plan.steps[i].action == SyncAction::upload) bytes += plan.steps[i].size;
  }
  // A real run reports the bytes its done uploads sent, which for a resumed upload can be less
  // than the file's size, and not the planned sizes.
  if (!dry) bytes = bytesSent(result, TVQSyncOutcome::done);
  std::vector<std::string> parts;
  const auto add = [&](std::size_t count, const std::string& doneText,
                       const std::string& wouldText) {
    if (count != 0) parts.push_back(dry ? wouldText : doneText);
  };
  const auto n = [&](SyncAction action) { return counts[static_cast<std::size_t>(action)]; };
  const auto folders = [](std::size_t count) {
    return std::to_string(count) + (count == 1 ? " folder" : " folders");
  };
  // Parts come in a fixed order: uploads, deletions, folders created, folders removed, then any
  // cut short. E.g. 3 uploads and 1 deletion done, the synced folder created and 40 files
  // unchanged give "sync: 3 uploaded (4.5 MiB), 1 deleted, 1 folder created, 40 unchanged".
  add(n(SyncAction::upload),
      std::to_string(n(SyncAction::upload)) + " uploaded (" + byteCount(bytes) + ")",
      "upload " + std::to_string(n(SyncAction::upload)) + " (" + byteCount(bytes) + ")");
  add(n(SyncAction::deleteFile), std::to_string(n(SyncAction::deleteFile)) + " deleted",
      "delete " + std::to_string(n(SyncAction::deleteFile)));
  add(n(SyncAction::createFolder), folders(n(SyncAction::createFolder)) + " created",
      "create " + folders(n(SyncAction::createFolder)));
  add(n(SyncAction::removeFolder), folders(n(SyncAction::removeFolder)) + " removed",
      "remove " + folders(n(SyncAction::removeFolder)));
  // Cut-short uploads get a part of their own with the bytes they sent, counted from the step
  // results.
  if (const auto cut = countOf(result, TVQSyncOutcome::cutShort); cut != 0) {
    parts.push_back(std::to_string(cut) + " cut short (" +
                    byteCount(bytesSent(result, TVQSyncOutcome::cutShort)) + " sent)");
  }
  // An interrupted run says so in its prefix even when some of its steps were done.
  std::string text = dry                ? "sync (dry run): "
                     : result.cancelled ? "sync (interrupted): "
                                        : "sync: ";
  if (parts.empty()) {
    text += result.cancelled ? "nothing done" : "nothing to do";
  } else {
    // "would" is written once, before the first part, so a dry run reads e.g. "sync (dry run):
    // would upload 2 (1.5 MiB), delete 1, 40 unchanged".
    if (dry) text += "would ";
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : ", ") + parts[i];
  }
  // The unchanged count and any names not sent follow in every case, "nothing to do" included.
  text += ", " + std::to_string(plan.unchanged) + " unchanged";
  if (!result.local.rejected.empty()) {
    text += ", " + std::to_string(result.local.rejected.size()) +
            " not sent (names the card cannot hold)";
  }
  return text;
}

// Wraps a failure report in an otherwise empty file result, so fileRequestFailed can take it as it
// takes a single file request's result.
tvq::TVQFileResult withFailure(const std::optional<tvq::TVQFailureReport>& failure) {
  tvq::TVQFileResult result;
  result.failure = failure;
  return result;
}

struct LeftOutJson {
  Json skipped;
  Json notSent;
};

// What the local side left out, told on standard error and as JSON.
LeftOutJson reportLeftOut(const tvq::TVQSyncResult& run, Result& result) {
  // Each skipped and rejected entry is noted one by one and also listed in JSON with the same name
  // and reason. Unreadable folders are not listed here.
  Json skippedJson = Json::array();
  for (const auto& skipped : run.local.skipped) {
    const std::string reason = skippedReason(skipped);
    result.note("sync: skipped " + skipped.name + ": " + reason);
    skippedJson.push_back(Json{{"name", skipped.name}, {"reason", reason}});
  }
  Json rejectedJson = Json::array();
  for (const auto& rejected : run.local.rejected) {
    result.note("sync: not sent " + rejected.name + ": " + rejected.reason);
    rejectedJson.push_back(Json{{"name", rejected.name}, {"reason", rejected.reason}});
  }
  return {std::move(skippedJson), std::move(rejectedJson)};
}

// Why the run failed when every step that was tried was done; nothing otherwise.
std::optional<Failure> leftOutFailure(const tvq::TVQSyncResult& run, Result& result) {
  const auto& local = run.local;
  const auto& plan = run.plan;
  // Nothing to report unless a name conflict, a rejected name or an unreadable folder is left.
  // report calls this only when no step failed.
  if (plan.conflicts.empty() && local.rejected.empty() && local.unreadable.empty()) {
    return std::nullopt;
  }
  // Conflicts take precedence: the message then counts only them, e.g. "sync: 2 names could not be
  // made to match", even when names were also rejected.
  if (!plan.conflicts.empty()) {
    const auto count = std::to_string(plan.conflicts.size());
    return Failure{ExitStatus::deviceRefused,
                   "sync: " + count + " name" + (plan.conflicts.size() == 1 ? "" : "s") +
                       " could not be made to match",
                   std::move(result)};
  }
  // At least one of these two lists is not empty here, so parts.front() exists. With both, they
  // are joined with "; ".
  std::vector<std::string> parts;
  if (const auto count = local.rejected.size(); count != 0) {
    parts.push_back(std::to_string(count) + " name" + (count == 1 ? "" : "s") +
                    " that the card cannot hold or tell apart, not sent");
  }
  if (const auto count = local.unreadable.size(); count != 0) {
    parts.push_back(count == 1 ? "1 folder that could not be read, left as it is on the device"
                               : std::to_string(count) +
                                     " folders that could not be read, left as they are on "
                                     "the device");
  }
  std::string message = "sync: " + parts.front();
  if (parts.size() == 2) message += "; " + parts.back();
  // The run's result is moved into the failure, so the caller must return it and use result no
  // more.
  return Failure{ExitStatus::deviceRefused, std::move(message), std::move(result)};
}

// Reports a run that reached its steps. The status is chosen last: an interruption wins over step
// failures, step failures over left-out failures, and a run with none of these succeeds.
Outcome report(const Invocation& invocation, const tvq::TVQSyncSettings& settings,
               const tvq::TVQSyncResult& run) {
  const auto& plan = run.plan;
  const bool dry = settings.dryRun;
  Result result;
  auto leftOut = reportLeftOut(run, result);
  // E.g. 1 refused of 4 sessions reads "the server refused 1 of 4 sessions (too many connections);
  // went on with 3".
  if (const auto refused = run.sessionsRefused; refused != 0) {
    const auto kept = run.sessions - refused;
    result.note("sync: the server refused " + std::to_string(refused) + " of " +
                std::to_string(run.sessions) + " sessions (too many connections); went on with " +
                std::to_string(kept));
  }
  if (run.createdFolder) {
    result.line((dry ? "would create folder " : "created folder ") + run.remoteFolder);
  }
  Json planJson = Json::array();
  Json resultsJson = Json::array();
  std::vector<std::string> uploaded, deleted;
  std::optional<Failure> first;
  std::size_t failed = 0, untried = 0;
  // run.steps is read at the same index as plan.steps, so outside a dry run it must hold one
  // result per planned step. A dry run prints each planned step and reads no outcome.
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const SyncStep& step = plan.steps[i];
    planJson.push_back(stepJson(step));
    if (dry) {
      result.line(stepLine(step, true));
      continue;
    }
    const auto& outcome = run.steps[i];
    switch (outcome.outcome) {
      case TVQSyncOutcome::cutShort: {
        const std::string message = cutShortText(step, outcome);
        result.note("sync " + step.name + ": " + message);
        // A cut-short upload counts neither as failed nor as untried. Its JSON entry is a failure
        // of kind interrupted plus the temporary file's size, or null when that is not known.
        Json json = outcomeJson(step, Failure{ExitStatus::interrupted, message});
        json["temporary_bytes"] = outcome.temporaryBytes ? Json(*outcome.temporaryBytes) : Json();
        resultsJson.push_back(std::move(json));
        break;
      }
      case TVQSyncOutcome::notTried:
        ++untried;
        result.note("sync " + step.name + ": not tried");
        resultsJson.push_back(outcomeJson(step, std::nullopt));
        break;
      case TVQSyncOutcome::failed: {
        ++failed;
        auto failure = fileRequestFailed(invocation, outcome.error, withFailure(outcome.failure),
                                         stepWhat(step));
        result.note("sync " + step.name + ": " + failure.message);
        resultsJson.push_back(outcomeJson(step, failure));
        // Only the first failure is kept. Its status becomes the exit status, and when it is the
        // sole failure with nothing untried, its message becomes the whole message.
        if (!first) first = std::move(failure);
        break;
      }
      // Only done uploads and deletions fill the uploaded and deleted lists.
      case TVQSyncOutcome::done:
        resultsJson.push_back(outcomeJson(step, std::optional<Failure>{}));
        result.line(stepLine(step, false));
        if (step.action == SyncAction::upload) uploaded.push_back(step.name);
        if (step.action == SyncAction::deleteFile) deleted.push_back(step.name);
        break;
    }
  }
  Json conflictsJson = Json::array();
  for (const auto& conflict : plan.conflicts) {
    result.note("sync " + conflict.name + ": " + conflict.reason);
    conflictsJson.push_back(Json{{"name", conflict.name}, {"reason", conflict.reason}});
  }
  for (const auto& folder : plan.keptFolders) {
    result.note("sync " + folder + ": folder kept, it holds entries other than files");
  }
  result.line(summary(settings, run));
  // The fields are set before the status is chosen, and every failure below takes this result, so
  // a failed or interrupted run still returns its plan and results.
  result.field("target", run.remoteFolder)
      .field("dry_run", dry)
      .field("plan", std::move(planJson))
      .field("results", std::move(resultsJson))
      .field("uploaded", uploaded)
      .field("deleted", deleted)
      .field("bytes_uploaded", run.bytesUploaded)
      .field("unchanged", plan.unchanged)
      .field("conflicts", std::move(conflictsJson))
      .field("skipped", std::move(leftOut.skipped))
      .field("not_sent", std::move(leftOut.notSent))
      .field("sessions_refused", run.sessionsRefused)
      .field("temporaries_removed", run.temporariesRemoved);

  // E.g. 1 upload cut short and 3 of 10 steps untried give "sync: interrupted; 1 file cut short, 3
  // of 10 steps not tried; the next run finishes them". Step failures of an interrupted run show
  // only in the notes.
  if (run.cancelled) {
    std::string message = "sync: interrupted; ";
    if (const auto cut = countOf(run, TVQSyncOutcome::cutShort); cut != 0) {
      message += std::to_string(cut) + (cut == 1 ? " file" : " files") + " cut short, ";
    }
    message += std::to_string(untried) + " of " + std::to_string(plan.steps.size()) +
               " steps not tried; the next run finishes them";
    return Failure{ExitStatus::interrupted, std::move(message), std::move(result)};
  }
  if (!first) {
    if (auto failure = leftOutFailure(run, result)) return std::move(*failure);
    return result;
  }
  // E.g. 2 of 5 steps failed and 1 untried give "sync: 2 of 5 steps failed, 1 not tried". A single
  // failure with nothing untried shows as "sync: " and that failure's own message.
  std::string message = "sync: " + std::to_string(failed) + " of " +
                        std::to_string(plan.steps.size()) + " steps failed";
  if (failed == 1 && untried == 0) message = "sync: " + first->message;
  if (untried != 0) message += ", " + std::to_string(untried) + " not tried";
  return Failure{first->status, std::move(message), std::move(result)};
}

// A --delete that would empty the folder, or delete more than --max-delete,
// is most often a wrong or unmounted LOCAL_DIR: nothing is done without
// --delete-all. Returns the refusal, or nothing.
std::optional<Failure> refuseDeletions(const tvq::TVQSyncSettings& settings,
                                       const tvq::TVQSyncPlan& plan) {
  // count is the number of planned deletions. The plan's deleteGuard decides which refusal, if
  // any, applies.
  const auto count = std::to_string(plan.count(SyncAction::deleteFile));
  if (plan.deleteGuard == tvq::TVQSyncDeleteGuard::everyFile) {
    return Failure{ExitStatus::refusedDelete,
                   "sync: --delete would delete every file (" + count + ") of the device's " +
                       "folder, since " + settings.localFolder +
                       " holds none of them; nothing was done. Add --delete-all if that is meant"};
  }
  // The message shows the --max-delete limit, or 0 when none is set.
  if (plan.deleteGuard == tvq::TVQSyncDeleteGuard::moreThanMaxDelete) {
    return Failure{
        ExitStatus::refusedDelete,
        "sync: --delete would delete " + count + " files, more than --max-delete " +
            std::to_string(settings.deletion.maxDelete.value_or(0)) +
            "; nothing was done. Raise --max-delete or add --delete-all if that is meant"};
  }
  return std::nullopt;
}

// A failure that ended the run before its steps.
Failure runFailure(const Invocation& invocation, const tvq::TVQSyncSettings& settings,
                   const tvq::TVQSyncResult& result) {
  // Called only when result.failure is set.
  const auto& failure = *result.failure;
  // An interruption hides the stage and error of the failure.
  if (result.cancelled) return Failure{ExitStatus::interrupted, "sync: interrupted"};
  std::string what;
  switch (failure.stage) {
    case tvq::TVQSyncFailure::Stage::settings:
      // A settings failure about the local side, LOCAL_DIR not being a folder or an error outside
      // the library's category, is a bad argument. Any other settings failure concerns the remote
      // folder.
      if (failure.error == std::errc::not_a_directory) {
        return badArguments(settings.localFolder + " is not a folder");
      }
      if (failure.error.category() != tvq::tvqCategory()) {
        return badArguments("cannot read " + settings.localFolder + ": " + failure.error.message());
      }
      what = "the remote folder " + failure.name;
      break;
    case tvq::TVQSyncFailure::Stage::listing:
      what = "the file list of " + shown(failure.name);
      break;
    case tvq::TVQSyncFailure::Stage::target:
      what = "the folder " + failure.name;
      break;
  }
  // Every stage that reaches here is reported as a file request failure on `what`, with "sync: "
  // put in front.
  auto outcome = fileRequestFailed(invocation, failure.error, withFailure(failure.failure), what);
  outcome.message = "sync: " + outcome.message;
  return outcome;
}

}  // namespace

Outcome syncOutcome(const Invocation& invocation, const tvq::TVQSyncSettings& settings,
                    const tvq::TVQSyncResult& result) {
  // A dry run is never refused for its deletions, so it still shows the plan that a real run would
  // refuse.
  if (result.failure) return runFailure(invocation, settings, result);
  if (!settings.dryRun) {
    if (auto refusal = refuseDeletions(settings, result.plan)) return std::move(*refusal);
  }
  return report(invocation, settings, result);
}

}  // namespace tvqctl
