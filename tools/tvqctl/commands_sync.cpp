// `sync`: makes a folder of the device's media folder hold what a local folder holds.
#include <array>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_request.h"
#include "interrupt_hook.h"
#include "sync_progress.h"
#include "sync_upload_count.h"
#include "task_group.h"
#include "tvq/TVQFileSession.h"
#include "tvq/TVQSyncPlan.h"
#include "value_checks.h"

namespace tvqctl {
namespace {

using tvq::TVQFileResult;
using tvq::TVQFileSession;
using Handler = tvq::TVQHandler<TVQFileResult>;
using LocalTree = tvq::TVQSyncLocalTree;
using RemoteTree = tvq::TVQSyncRemoteTree;
using SyncAction = tvq::TVQSyncAction;
using SyncPlan = tvq::TVQSyncPlan;
using SyncStep = tvq::TVQSyncStep;

// Each session runs one request at a time on its own connection; a few at once
// keep the link busy while others wait for the server's replies.
constexpr std::int64_t kDefaultTransfers = 4;
constexpr std::int64_t kMostTransfers = 16;
// The FTP client's code for a folder that is not there.
constexpr int kNotAvailable = 550;
// The server's answer to one session too many.
constexpr int kTooManySessions = 421;
// Folders one session lists before another is worth its login: a listing costs
// a round trip or two, a login several and the server's work besides.
constexpr std::size_t kFoldersPerListingLane = 16;

struct SyncSettings {
  std::string localFolder;
  std::string target;  // inside the media folder; empty for the media folder itself
  bool deleteExtra = false;
  // Deletions beyond this many, or of every remote file, need deleteAll.
  std::optional<std::size_t> maxDelete;
  bool deleteAll = false;
  bool followLinks = false;
  bool dryRun = false;
  std::size_t transfers = kDefaultTransfers;
};

// One device's run: what both sides hold, the plan and each step's outcome.
struct SyncRun {
  SyncRun(Invocation& invocation_, SyncSettings settings_, LocalTree local_)
      : invocation(invocation_), settings(std::move(settings_)), local(std::move(local_)) {}

  Invocation& invocation;
  SyncSettings settings;
  LocalTree local;
  RemoteTree remote;
  SyncPlan plan;
  // Per step: empty while not tried; then an empty text when done, or the failure.
  std::vector<std::optional<std::optional<Failure>>> outcomes;
  // What each upload step sent, by step.
  std::map<std::size_t, UploadCount> uploads;
  std::size_t temporariesRemoved = 0;
  // A failure of the whole channel: nothing more is tried after it.
  std::optional<Failure> stop;
  // The user interrupted the run: what runs was abandoned, nothing more starts.
  bool interrupted = false;
  // How often: a second interruption also ends what the first one left to do.
  int interruptions = 0;
  // One logged-in session per lane, each made with its lane's first request.
  std::vector<std::unique_ptr<TVQFileSession>> sessions;
  // Lanes whose session the server refused; the others carry on without them.
  std::vector<bool> refused;
  std::unique_ptr<SyncProgress> progress;

  std::string remoteName(const std::string& name) const {
    if (settings.target.empty()) return name;
    return name.empty() ? settings.target : settings.target + "/" + name;
  }

  TVQFileSession& session(std::size_t slot) {
    if (sessions.size() <= slot) {
      sessions.resize(slot + 1);
      refused.resize(slot + 1, false);
    }
    if (!sessions[slot]) sessions[slot] = std::make_unique<TVQFileSession>(invocation.settings());
    return *sessions[slot];
  }

  // The lanes that may take work, at most `wanted` of them.
  std::vector<std::size_t> lanes(std::size_t wanted) const {
    std::vector<std::size_t> found;
    for (std::size_t slot = 0; found.size() < wanted && slot < settings.transfers; ++slot) {
      if (slot >= refused.size() || !refused[slot]) found.push_back(slot);
    }
    return found;
  }

  void interrupt() {
    interrupted = true;
    ++interruptions;
    if (!stop) stop = Failure{ExitStatus::interrupted, "interrupted"};
    for (auto& session : sessions) {
      if (session) session->stopAndCancelAllRequests();
    }
  }

  // What the run sent: of the uploads it finished, or of those cut short.
  std::uint64_t bytesSent(bool cutShort) const {
    std::uint64_t bytes = 0;
    for (const auto& [step, count] : uploads) {
      if (count.wasCutShort() == cutShort) bytes += count.sent();
    }
    return bytes;
  }

  std::size_t cutShortCount() const {
    return static_cast<std::size_t>(std::count_if(
        uploads.begin(), uploads.end(), [](const auto& u) { return u.second.wasCutShort(); }));
  }

  std::size_t refusedCount() const {
    return static_cast<std::size_t>(std::count(refused.begin(), refused.end(), true));
  }

  // Whether the server refused the session of `slot` while another lane still
  // works: the lane then stops and its work goes to the others.
  bool laneRefused(std::size_t slot, const Reply<TVQFileResult>& reply) {
    const auto& failure = reply.value.failure;
    if (!reply.error || !failure || failure->failureCode != kTooManySessions) return false;
    if (refusedCount() + 1 >= std::min(settings.transfers, sessions.size())) return false;
    refused[slot] = true;
    return true;
  }
};

std::string shown(const std::string& name) { return name.empty() ? "the folder" : name; }

// Waits for one request of the session in `slot`. The lambdas handed to it
// from a task capture by reference only: GCC 12 destroys the by-value captures
// of a lambda that is a temporary of a co_await expression twice.
template <typename Start>
auto askSession(SyncRun& run, std::size_t slot, Start start) {
  return ask<TVQFileResult>(
      [&run, slot, start](Handler done) mutable { start(run.session(slot), std::move(done)); });
}

bool concernsOnlyThatName(const Failure& failure) {
  return failure.status == ExitStatus::ftpFailure || failure.status == ExitStatus::deviceRefused;
}

// Lists the folders of one depth, `transfers` at a time; adds the folders
// found in them that the run must look into to `next`.
Task<bool> listWorker(SyncRun& run, std::size_t slot, std::deque<std::string>& folders,
                      std::vector<std::string>& next) {
  while (!run.stop && !folders.empty()) {
    const std::string folder = folders.front();
    folders.pop_front();
    const std::string name = run.remoteName(folder);
    auto reply = co_await askSession(run, slot, [&name](TVQFileSession& s, Handler done) {
      s.getFileListAtName(name, std::move(done));
    });
    if (run.interrupted) co_return true;
    if (run.laneRefused(slot, reply)) {
      folders.push_front(folder);
      co_return true;
    }
    if (reply.error) {
      const auto& failure = reply.value.failure;
      if (folder.empty() && !run.settings.target.empty() && failure &&
          failure->failureCode == kNotAvailable) {
        run.remote.missing = true;
        continue;
      }
      run.stop = fileRequestFailed(run.invocation, reply.error, reply.value,
                                   "the file list of " + shown(name));
      continue;
    }
    auto found = tvq::addSyncListing(run.remote, folder, reply.value.entries, run.local,
                                     run.settings.deleteExtra);
    next.insert(next.end(), found.begin(), found.end());
  }
  co_return true;
}

Task<bool> readRemoteTree(SyncRun& run) {
  std::deque<std::string> folders{""};
  while (!folders.empty() && !run.stop) {
    std::vector<std::string> next;
    std::vector<Task<bool>> workers;
    const auto wanted = std::max<std::size_t>(1, folders.size() / kFoldersPerListingLane);
    for (const auto slot : run.lanes(std::min(run.settings.transfers, wanted))) {
      workers.push_back(listWorker(run, slot, folders, next));
    }
    co_await allOf(workers);
    folders.assign(next.begin(), next.end());
  }
  co_return true;
}

// Creates the folder synced and those above it; those already there are fine.
Task<bool> createTarget(SyncRun& run) {
  std::string path;
  for (std::size_t start = 0; start <= run.settings.target.size() && !run.stop;) {
    const auto end = std::min(run.settings.target.find('/', start), run.settings.target.size());
    path = run.settings.target.substr(0, end);
    start = end + 1;
    const auto slot = run.lanes(1).front();
    auto reply = co_await askSession(run, slot, [&path](TVQFileSession& s, Handler done) {
      s.createFolderAtName(path, std::move(done));
    });
    // A folder above the one synced may be there already; the server refuses
    // it (550), and whatever really failed shows in the steps that follow.
    const auto& failure = reply.value.failure;
    if (reply.error && !(failure && failure->failureCode == kNotAvailable)) {
      run.stop = fileRequestFailed(run.invocation, reply.error, reply.value, "the folder " + path);
    }
  }
  co_return true;
}

Task<Reply<TVQFileResult>> runStep(SyncRun& run, std::size_t slot, std::size_t index) {
  const SyncStep& step = run.plan.steps[index];
  const std::string name = run.remoteName(step.name);
  Reply<TVQFileResult> reply;
  switch (step.action) {
    case SyncAction::createFolder:
      reply = co_await askSession(run, slot, [&name](TVQFileSession& s, Handler done) {
        s.createFolderAtName(name, std::move(done));
      });
      break;
    case SyncAction::upload: {
      const auto size = step.size;
      SyncProgress* progress = run.progress.get();
      UploadCount* count = &run.uploads.at(index);
      const std::string& local = step.path;
      reply = co_await askSession(run, slot, [&](TVQFileSession& s, Handler done) {
        s.uploadFilePathToName(
            local, name,
            [progress, count, slot, size](float fraction) {
              count->moved(fraction);
              if (progress) progress->moved(slot, size, fraction);
            },
            std::move(done));
      });
      if (progress) progress->ended(slot, size, !reply.error);
      break;
    }
    case SyncAction::deleteFile:
      reply = co_await askSession(run, slot, [&name](TVQFileSession& s, Handler done) {
        s.deleteFileAtName(name, std::move(done));
      });
      break;
    case SyncAction::removeFolder:
      reply = co_await askSession(run, slot, [&name](TVQFileSession& s, Handler done) {
        s.deleteFileAtName(name + "/", std::move(done));
      });
      break;
  }
  co_return reply;
}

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
  return {};
}

Task<bool> stepWorker(SyncRun& run, std::size_t slot, std::deque<std::size_t>& steps) {
  while (!run.stop && !steps.empty()) {
    const std::size_t i = steps.front();
    steps.pop_front();
    const auto reply = co_await runStep(run, slot, i);
    const bool upload = run.plan.steps[i].action == SyncAction::upload;
    // Abandoned: neither done nor failed. An upload's temporary file keeps
    // what was sent, for the next run; any other step is left as not tried.
    if (run.interrupted) {
      if (upload) run.uploads.at(i).cutShort(std::nullopt);
      co_return true;
    }
    if (run.laneRefused(slot, reply)) {
      steps.push_front(i);
      co_return true;
    }
    std::optional<Failure> failure;
    if (upload && !reply.error) run.uploads.at(i).finished(reply.value.uploadedSize);
    if (reply.error) {
      failure =
          fileRequestFailed(run.invocation, reply.error, reply.value, stepWhat(run.plan.steps[i]));
      if (!concernsOnlyThatName(*failure)) run.stop = failure;
    }
    run.outcomes[i] = std::move(failure);
  }
  co_return true;
}

// Runs the steps of one kind, `transfers` at a time.
Task<bool> runSteps(SyncRun& run, SyncAction action, std::size_t transfers) {
  std::deque<std::size_t> steps;
  for (std::size_t i = 0; i < run.plan.steps.size(); ++i) {
    if (run.plan.steps[i].action == action) steps.push_back(i);
  }
  std::vector<Task<bool>> workers;
  for (const auto slot : run.lanes(std::min(transfers, steps.size()))) {
    workers.push_back(stepWorker(run, slot, steps));
  }
  co_await allOf(workers);
  co_return true;
}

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

std::string skippedReason(const tvq::TVQSyncLeftOut& skipped) {
  return skipped.leadsOut ? skipped.reason + " (--follow-links follows it)" : skipped.reason;
}

Json stepJson(const SyncStep& step) {
  Json json = {{"action", tvq::syncActionName(step.action)}, {"name", step.name}};
  if (step.action == SyncAction::upload) {
    json["size"] = step.size;
    json["reason"] = step.reason;
  }
  return json;
}

// An upload that an interruption cut short, and what its temporary file holds.
std::string cutShortText(const UploadCount& count) {
  const auto held = count.heldAfterCut();
  if (!held)
    return "cut short; what its temporary file holds is not known (the next run "
           "finishes it)";
  return "cut short; its temporary file holds " + std::to_string(*held) + " of " +
         std::to_string(count.size()) + " bytes (the next run finishes it)";
}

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

// "3 uploaded (4.5 MiB), 1 deleted, 40 unchanged"; a dry run says what it would do.
std::string summary(const SyncRun& run) {
  const auto& plan = run.plan;
  const bool dry = run.settings.dryRun;
  std::uint64_t bytes = 0;
  std::vector<std::size_t> counts(4, 0);
  // The synced folder itself, made before the steps, is a folder created too.
  if (run.remote.missing) ++counts[static_cast<std::size_t>(SyncAction::createFolder)];
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    if (!dry && !(run.outcomes[i] && !*run.outcomes[i])) continue;
    ++counts[static_cast<std::size_t>(plan.steps[i].action)];
    if (dry && plan.steps[i].action == SyncAction::upload) bytes += plan.steps[i].size;
  }
  if (!dry) bytes = run.bytesSent(false);
  std::vector<std::string> parts;
  const auto add = [&](std::size_t count, const std::string& doneText,
                       const std::string& wouldText) {
    if (count != 0) parts.push_back(dry ? wouldText : doneText);
  };
  const auto n = [&](SyncAction action) { return counts[static_cast<std::size_t>(action)]; };
  const auto folders = [](std::size_t count) {
    return std::to_string(count) + (count == 1 ? " folder" : " folders");
  };
  add(n(SyncAction::upload),
      std::to_string(n(SyncAction::upload)) + " uploaded (" + byteCount(bytes) + ")",
      "upload " + std::to_string(n(SyncAction::upload)) + " (" + byteCount(bytes) + ")");
  add(n(SyncAction::deleteFile), std::to_string(n(SyncAction::deleteFile)) + " deleted",
      "delete " + std::to_string(n(SyncAction::deleteFile)));
  add(n(SyncAction::createFolder), folders(n(SyncAction::createFolder)) + " created",
      "create " + folders(n(SyncAction::createFolder)));
  add(n(SyncAction::removeFolder), folders(n(SyncAction::removeFolder)) + " removed",
      "remove " + folders(n(SyncAction::removeFolder)));
  if (const auto cut = run.cutShortCount(); cut != 0) {
    parts.push_back(std::to_string(cut) + " cut short (" + byteCount(run.bytesSent(true)) +
                    " sent)");
  }
  std::string text = dry ? "sync (dry run): " : run.interrupted ? "sync (interrupted): " : "sync: ";
  if (parts.empty()) {
    text += run.interrupted ? "nothing done" : "nothing to do";
  } else {
    if (dry) text += "would ";
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : ", ") + parts[i];
  }
  text += ", " + std::to_string(plan.unchanged) + " unchanged";
  if (!run.local.rejected.empty()) {
    text +=
        ", " + std::to_string(run.local.rejected.size()) + " not sent (names the card cannot hold)";
  }
  return text;
}

Outcome report(SyncRun& run) {
  const auto& plan = run.plan;
  const bool dry = run.settings.dryRun;
  Result result;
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
  if (const auto refused = run.refusedCount(); refused != 0) {
    const auto kept = run.sessions.size() - refused;
    result.note("sync: the server refused " + std::to_string(refused) + " of " +
                std::to_string(run.sessions.size()) +
                " sessions (too many connections); went on with " + std::to_string(kept));
  }
  if (run.remote.missing) {
    result.line((dry ? "would create folder " : "created folder ") + run.settings.target);
  }
  Json planJson = Json::array();
  Json resultsJson = Json::array();
  std::vector<std::string> uploaded, deleted;
  std::optional<Failure> first;
  std::size_t failed = 0, untried = 0;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const SyncStep& step = plan.steps[i];
    planJson.push_back(stepJson(step));
    if (dry) {
      result.line(stepLine(step, true));
      continue;
    }
    const auto& outcome = run.outcomes[i];
    const auto upload = run.uploads.find(i);
    if (!outcome && upload != run.uploads.end() && upload->second.wasCutShort()) {
      const auto& count = upload->second;
      const std::string message = cutShortText(count);
      result.note("sync " + step.name + ": " + message);
      Json json = outcomeJson(step, Failure{ExitStatus::interrupted, message});
      const auto held = count.heldAfterCut();
      json["temporary_bytes"] = held ? Json(*held) : Json();
      resultsJson.push_back(std::move(json));
      continue;
    }
    resultsJson.push_back(outcomeJson(step, outcome));
    if (!outcome) {
      ++untried;
      result.note("sync " + step.name + ": not tried");
    } else if (*outcome) {
      ++failed;
      result.note("sync " + step.name + ": " + (*outcome)->message);
      if (!first) first = **outcome;
    } else {
      result.line(stepLine(step, false));
      if (step.action == SyncAction::upload) uploaded.push_back(step.name);
      if (step.action == SyncAction::deleteFile) deleted.push_back(step.name);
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
  result.line(summary(run));
  result.field("target", run.settings.target)
      .field("dry_run", dry)
      .field("plan", std::move(planJson))
      .field("results", std::move(resultsJson))
      .field("uploaded", uploaded)
      .field("deleted", deleted)
      .field("bytes_uploaded", run.bytesSent(false) + run.bytesSent(true))
      .field("unchanged", plan.unchanged)
      .field("conflicts", std::move(conflictsJson))
      .field("skipped", std::move(skippedJson))
      .field("not_sent", std::move(rejectedJson))
      .field("sessions_refused", run.refusedCount())
      .field("temporaries_removed", run.temporariesRemoved);

  if (run.interrupted) {
    std::string message = "sync: interrupted; ";
    if (const auto cut = run.cutShortCount(); cut != 0) {
      message += std::to_string(cut) + (cut == 1 ? " file" : " files") + " cut short, ";
    }
    message += std::to_string(untried) + " of " + std::to_string(plan.steps.size()) +
               " steps not tried; the next run finishes them";
    return Failure{ExitStatus::interrupted, std::move(message), std::move(result)};
  }
  const auto& local = run.local;
  if (!first && plan.conflicts.empty() && local.rejected.empty() && local.unreadable.empty()) {
    return result;
  }
  if (!first && plan.conflicts.empty()) {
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
    return Failure{ExitStatus::deviceRefused, std::move(message), std::move(result)};
  }
  if (!first) {
    const auto count = std::to_string(plan.conflicts.size());
    return Failure{ExitStatus::deviceRefused,
                   "sync: " + count + " name" + (plan.conflicts.size() == 1 ? "" : "s") +
                       " could not be made to match",
                   std::move(result)};
  }
  std::string message = "sync: " + std::to_string(failed) + " of " +
                        std::to_string(plan.steps.size()) + " steps failed";
  if (failed == 1 && untried == 0) message = "sync: " + first->message;
  if (untried != 0) message += ", " + std::to_string(untried) + " not tried";
  return Failure{first->status, std::move(message), std::move(result)};
}

// The arguments, checked before anything is sent.
std::variant<SyncSettings, Failure> readSettings(const ParsedArguments& arguments) {
  const auto& positionals = arguments.positionals;
  if (positionals.empty() || positionals.size() > 2) {
    return badArguments("sync takes LOCAL_DIR and at most one REMOTE_FOLDER");
  }
  SyncSettings settings;
  settings.localFolder = positionals[0];
  if (positionals.size() == 2) {
    if (auto problem = checkMediaName("the remote folder", positionals[1]); !problem.empty()) {
      return badArguments(problem);
    }
    // "./a//b/" is "a/b".
    std::string_view rest = positionals[1];
    while (!rest.empty()) {
      const auto slash = rest.find('/');
      const auto segment = rest.substr(0, slash);
      rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
      if (segment.empty() || segment == ".") continue;
      if (!settings.target.empty()) settings.target += '/';
      settings.target += segment;
    }
  }
  settings.deleteExtra = arguments.has("delete");
  settings.deleteAll = arguments.has("delete-all");
  settings.followLinks = arguments.has("follow-links");
  settings.dryRun = arguments.has("dry-run");
  if (auto text = arguments.value("max-delete")) {
    const auto most = parseWholeNumber(*text, std::numeric_limits<std::int32_t>::max());
    if (!most) return badArguments("--max-delete takes a whole number");
    settings.maxDelete = static_cast<std::size_t>(*most);
  }
  if ((settings.maxDelete || settings.deleteAll) && !settings.deleteExtra) {
    return badArguments("--max-delete and --delete-all go with --delete");
  }
  if (auto text = arguments.value("transfers")) {
    const auto transfers = parseWholeNumber(*text, kMostTransfers);
    if (!transfers || *transfers < 1) {
      return badArguments("--transfers takes a whole number from 1 to " +
                          std::to_string(kMostTransfers));
    }
    settings.transfers = static_cast<std::size_t>(*transfers);
  }
  return settings;
}

// A --delete that would empty the folder, or delete more than --max-delete,
// is most often a wrong or unmounted LOCAL_DIR: nothing is done without
// --delete-all. Returns the refusal, or nothing.
std::optional<Failure> refuseDeletions(const SyncRun& run) {
  const auto deletions = run.plan.count(SyncAction::deleteFile);
  const auto count = std::to_string(deletions);
  if (run.plan.deleteGuard == tvq::TVQSyncDeleteGuard::everyFile) {
    return Failure{ExitStatus::refusedDelete,
                   "sync: --delete would delete every file (" + count + ") of the device's " +
                       "folder, since " + run.settings.localFolder +
                       " holds none of them; nothing was done. Add --delete-all if that is meant"};
  }
  if (run.plan.deleteGuard == tvq::TVQSyncDeleteGuard::moreThanMaxDelete) {
    return Failure{
        ExitStatus::refusedDelete,
        "sync: --delete would delete " + count + " files, more than --max-delete " +
            std::to_string(*run.settings.maxDelete) +
            "; nothing was done. Raise --max-delete or add --delete-all if that is meant"};
  }
  return std::nullopt;
}

// Lists what the temporary files of the uploads cut short hold, to tell the
// user; a second interruption ends it.
Task<bool> measureCutShort(SyncRun& run) {
  for (auto& [i, count] : run.uploads) {
    if (!count.wasCutShort() || run.interruptions > 1) continue;
    const auto& step = run.plan.steps[i];
    const std::string temporary = TVQFileSession::temporaryNameFor(step.path, step.name);
    const auto slash = temporary.rfind('/');
    const std::string folder =
        run.remoteName(slash == std::string::npos ? "" : temporary.substr(0, slash));
    const std::string own = temporary.substr(slash == std::string::npos ? 0 : slash + 1);
    const auto slot = run.lanes(1).front();
    auto reply = co_await askSession(run, slot, [&folder](TVQFileSession& s, Handler done) {
      s.getFileListAtName(folder, std::move(done));
    });
    for (const auto& entry : reply.value.entries) {
      if (entry.name == own && entry.size) count.cutShort(entry.size);
    }
  }
  co_return true;
}

// Temporary files that interrupted runs left, once no upload needs them.
Task<bool> removeTemporaries(SyncRun& run) {
  for (const auto& [name, size] : run.remote.temporaries) {
    if (run.stop) break;
    const auto slot = run.lanes(1).front();
    const std::string remote = run.remoteName(name);
    auto reply = co_await askSession(run, slot, [&remote](TVQFileSession& s, Handler done) {
      s.deleteFileAtName(remote, std::move(done));
    });
    if (!reply.error) ++run.temporariesRemoved;
  }
  co_return true;
}

Task<Outcome> runSync(Invocation& invocation) {
  auto settings = readSettings(invocation.arguments());
  if (auto* failure = std::get_if<Failure>(&settings)) co_return std::move(*failure);
  const auto& chosen = std::get<SyncSettings>(settings);
  auto local = tvq::readSyncLocalTree(chosen.localFolder, chosen.followLinks);
  if (auto* error = std::get_if<std::error_code>(&local)) {
    co_return badArguments(*error == std::errc::not_a_directory
                               ? chosen.localFolder + " is not a folder"
                               : "cannot read " + chosen.localFolder + ": " + error->message());
  }

  SyncRun run(invocation, std::move(std::get<SyncSettings>(settings)),
              std::move(std::get<LocalTree>(local)));
  const InterruptHook hook(invocation, [&run] { run.interrupt(); });
  co_await readRemoteTree(run);
  if (run.stop) {
    run.stop->message = "sync: " + run.stop->message;
    co_return std::move(*run.stop);
  }
  run.plan =
      tvq::makeSyncPlan(run.local, run.remote,
                        {run.settings.deleteExtra, run.settings.maxDelete, run.settings.deleteAll});
  run.outcomes.assign(run.plan.steps.size(), std::nullopt);
  for (std::size_t i = 0; i < run.plan.steps.size(); ++i) {
    const auto& step = run.plan.steps[i];
    if (step.action != SyncAction::upload) continue;
    run.uploads.emplace(i, UploadCount(step.size, step.held));
  }
  if (run.settings.dryRun) co_return report(run);
  if (auto refusal = refuseDeletions(run)) co_return std::move(*refusal);

  if (run.remote.missing) co_await createTarget(run);
  const std::string label = invocation.device().empty() ? "sync" : invocation.device() + ": sync";
  run.progress = std::make_unique<SyncProgress>(invocation.shared().progress(), invocation.index(),
                                                label, run.plan.count(SyncAction::upload),
                                                run.plan.uploadBytes(), run.settings.transfers);
  // A folder before what goes into it; deletions before uploads make room first.
  co_await runSteps(run, SyncAction::createFolder, 1);
  co_await runSteps(run, SyncAction::deleteFile, run.settings.transfers);
  co_await runSteps(run, SyncAction::upload, run.settings.transfers);
  co_await runSteps(run, SyncAction::removeFolder, 1);
  const bool allDone = std::all_of(run.outcomes.begin(), run.outcomes.end(),
                                   [](const auto& outcome) { return outcome && !*outcome; });
  if (run.settings.deleteExtra && allDone) co_await removeTemporaries(run);
  run.progress.reset();
  if (run.interrupted) {
    co_await measureCutShort(run);
    co_return report(run);
  }
  if (run.stop && std::none_of(run.outcomes.begin(), run.outcomes.end(),
                               [](const auto& outcome) { return outcome.has_value(); })) {
    // Nothing was tried: the failure is the run's.
    Failure failure = std::move(*run.stop);
    failure.message = "sync: " + failure.message;
    co_return failure;
  }
  co_return report(run);
}

constexpr std::array<OptionDefinition, 6> syncOptions = {{
    {"delete", "", "also delete what the device holds and LOCAL_DIR does not"},
    {"max-delete", "N", "with --delete: do nothing if more than N files would be deleted"},
    {"delete-all", "", "with --delete: delete even every file, or more than --max-delete"},
    {"follow-links", "", "also send files that links lead to outside LOCAL_DIR"},
    {"dry-run", "", "show what would be done and change nothing"},
    {"transfers", "N", "how many sessions to use at once (default 4)"},
}};

constexpr std::array<CommandDefinition, 1> commands = {{
    {"sync", "LOCAL_DIR [REMOTE_FOLDER]", "make the media folder hold what a local folder holds",
     "Makes the media folder, or the folder REMOTE_FOLDER inside it, hold the files of "
     "LOCAL_DIR and of its folders: uploads each file that the device lacks or holds with "
     "another size, and creates the folders it lacks. Each file goes up under a temporary "
     "name and replaces the old one only when whole. Ctrl-C stops the run cleanly (exit "
     "status 130); running it again finishes it, large files from where they stopped. "
     "Names the card cannot hold are reported and not sent, and fail the run; links that "
     "lead out of LOCAL_DIR are skipped. A folder that cannot be read is named and left "
     "out, and what the device holds in it left alone; the run then exits with status 1. "
     "REMOTE_FOLDER must stay inside the media folder "
     "(no leading / and no .. segment); it is created if needed. Shows one progress line "
     "per device on a terminal.",
     syncOptions, runSync},
}};

}  // namespace

std::span<const CommandDefinition> syncCommands() { return commands; }

}  // namespace tvqctl
