// `sync`: makes a folder of the device's media folder hold what a local folder holds.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_request.h"
#include "sync_local_tree.h"
#include "sync_plan.h"
#include "sync_progress.h"
#include "task_group.h"
#include "value_checks.h"

namespace tvqctl {
namespace {

using tvq::TVQFileManager;
using tvq::TVQFileResult;
using Handler = tvq::TVQHandler<TVQFileResult>;

// Each file manager runs one request at a time, and every upload costs a login,
// a listing and a pause besides its bytes: a few at once hide those.
constexpr std::int64_t kDefaultTransfers = 4;
constexpr std::int64_t kMostTransfers = 16;
// The FTP client's code for a folder that is not there.
constexpr int kNotAvailable = 550;

struct SyncSettings {
  std::string localFolder;
  std::string target;  // inside the media folder; empty for the media folder itself
  bool deleteExtra = false;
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
  // A failure of the whole channel: nothing more is tried after it.
  std::optional<Failure> stop;
  std::vector<std::unique_ptr<TVQFileManager>> extraManagers;
  std::unique_ptr<SyncProgress> progress;

  std::string remoteName(const std::string& name) const {
    if (settings.target.empty()) return name;
    return name.empty() ? settings.target : settings.target + "/" + name;
  }

  // Slot 0 is the run's own file manager; each further slot has one of its own,
  // since a file manager runs its requests one after the other.
  TVQFileManager& manager(std::size_t slot) {
    if (slot == 0) return invocation.fileManager();
    while (extraManagers.size() < slot) {
      extraManagers.push_back(std::make_unique<TVQFileManager>(invocation.settings()));
    }
    return *extraManagers[slot - 1];
  }
};

std::string shown(const std::string& name) { return name.empty() ? "the folder" : name; }

// Waits for one request of the file manager in `slot`. The lambdas handed to it
// from a task capture by reference only: GCC 12 destroys the by-value captures
// of a lambda that is a temporary of a co_await expression twice.
template <typename Start>
auto askManager(SyncRun& run, std::size_t slot, Start start) {
  return ask<TVQFileResult>(
      [&run, slot, start](Handler done) mutable { start(run.manager(slot), std::move(done)); });
}

bool concernsOnlyThatName(const Failure& failure) {
  return failure.status == ExitStatus::ftpFailure || failure.status == ExitStatus::deviceRefused;
}

// Lists the folders of one depth, `transfers` at a time; adds the folders
// found in them that the run must look into to `next`.
Task<bool> listWorker(SyncRun& run, std::size_t slot, const std::vector<std::string>& folders,
                      std::size_t& taken, std::vector<std::string>& next) {
  while (!run.stop && taken < folders.size()) {
    const std::string folder = folders[taken++];
    const std::string name = run.remoteName(folder);
    auto reply = co_await askManager(run, slot, [&name](TVQFileManager& m, Handler done) {
      m.getFileListAtName(name, std::move(done));
    });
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
    for (const auto& entry : reply.value.entries) {
      // A listed name is one entry of this folder: never a path that leads out of it.
      if (entry.name == "." || entry.name == ".." || entry.name.find('/') != std::string::npos ||
          !checkRemoteName("", entry.name).empty()) {
        continue;
      }
      const std::string relative = folder.empty() ? entry.name : folder + "/" + entry.name;
      run.remote.entries[relative] = {entry.kind, entry.size};
      const bool wanted =
          run.settings.deleteExtra ||
          std::binary_search(run.local.folders.begin(), run.local.folders.end(), relative);
      if (entry.kind == tvq::TVQEntryKind::folder && wanted) next.push_back(relative);
    }
  }
  co_return true;
}

Task<bool> readRemoteTree(SyncRun& run) {
  std::vector<std::string> folders{""};
  while (!folders.empty() && !run.stop) {
    std::vector<std::string> next;
    std::size_t taken = 0;
    std::vector<Task<bool>> workers;
    for (std::size_t slot = 0; slot < std::min(run.settings.transfers, folders.size()); ++slot) {
      workers.push_back(listWorker(run, slot, folders, taken, next));
    }
    co_await allOf(workers);
    folders = std::move(next);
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
    auto reply = co_await askManager(run, 0, [&path](TVQFileManager& m, Handler done) {
      m.creatDirectoryPath(std::string(tvq::kMediaFolder) + "/" + path, std::move(done));
    });
    const auto& failure = reply.value.failure;
    if (reply.error && !(failure && failure->failureCode == 908)) {
      run.stop = fileRequestFailed(run.invocation, reply.error, reply.value, "the folder " + path);
    }
  }
  co_return true;
}

Task<std::optional<Failure>> runStep(SyncRun& run, std::size_t slot, const SyncStep& step) {
  const std::string name = run.remoteName(step.name);
  Reply<TVQFileResult> reply;
  std::string what;
  switch (step.action) {
    case SyncAction::createFolder:
      what = "the folder " + step.name;
      reply = co_await askManager(run, slot, [&name](TVQFileManager& m, Handler done) {
        m.creatDirectoryPath(std::string(tvq::kMediaFolder) + "/" + name, std::move(done));
      });
      break;
    case SyncAction::upload: {
      what = "the upload of " + step.name;
      const auto size = step.size;
      SyncProgress* progress = run.progress.get();
      const std::string local = step.local->path.string();
      reply = co_await askManager(run, slot, [&](TVQFileManager& m, Handler done) {
        m.uploadFilePathToName(
            local, name,
            [progress, slot, size](float fraction) {
              if (progress) progress->moved(slot, size, fraction);
            },
            std::move(done));
      });
      if (progress) progress->ended(slot, size, !reply.error);
      break;
    }
    case SyncAction::deleteFile:
      what = "the deletion of " + step.name;
      reply = co_await askManager(run, slot, [&name](TVQFileManager& m, Handler done) {
        m.deleteFileAtName(name, std::move(done));
      });
      break;
    case SyncAction::removeFolder:
      what = "the removal of " + step.name;
      reply = co_await askManager(run, slot, [&name](TVQFileManager& m, Handler done) {
        m.deleteFileAtName(name + "/", std::move(done));
      });
      break;
  }
  if (!reply.error) co_return std::nullopt;
  co_return fileRequestFailed(run.invocation, reply.error, reply.value, what);
}

Task<bool> stepWorker(SyncRun& run, std::size_t slot, const std::vector<std::size_t>& steps,
                      std::size_t& taken) {
  while (!run.stop && taken < steps.size()) {
    const std::size_t i = steps[taken++];
    auto failure = co_await runStep(run, slot, run.plan.steps[i]);
    if (failure && !concernsOnlyThatName(*failure)) run.stop = failure;
    run.outcomes[i] = std::move(failure);
  }
  co_return true;
}

// Runs the steps of one kind, `transfers` at a time.
Task<bool> runSteps(SyncRun& run, SyncAction action, std::size_t transfers) {
  std::vector<std::size_t> steps;
  for (std::size_t i = 0; i < run.plan.steps.size(); ++i) {
    if (run.plan.steps[i].action == action) steps.push_back(i);
  }
  std::size_t taken = 0;
  std::vector<Task<bool>> workers;
  for (std::size_t slot = 0; slot < std::min(transfers, steps.size()); ++slot) {
    workers.push_back(stepWorker(run, slot, steps, taken));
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

Json stepJson(const SyncStep& step) {
  Json json = {{"action", actionKey(step.action)}, {"name", step.name}};
  if (step.action == SyncAction::upload) {
    json["size"] = step.size;
    json["reason"] = step.reason;
  }
  return json;
}

Json outcomeJson(const SyncStep& step, const std::optional<std::optional<Failure>>& outcome) {
  Json json = {{"action", actionKey(step.action)}, {"name", step.name}};
  json["ok"] = outcome && !*outcome;
  if (!outcome) {
    json["error"] = "not-tried";
  } else if (*outcome) {
    const Failure& failure = **outcome;
    json["error"] = failureKind(failure.status);
    json["status"] = static_cast<int>(failure.status);
    json["message"] = failure.message;
  }
  return json;
}

// "3 uploaded (4.5 MiB), 1 deleted, 40 unchanged"; a dry run says what it would do.
std::string summary(const SyncRun& run) {
  const auto& plan = run.plan;
  const bool dry = run.settings.dryRun;
  std::uint64_t bytes = 0;
  std::vector<std::size_t> counts(4, 0);
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    if (!dry && !(run.outcomes[i] && !*run.outcomes[i])) continue;
    ++counts[static_cast<std::size_t>(plan.steps[i].action)];
    if (plan.steps[i].action == SyncAction::upload) bytes += plan.steps[i].size;
  }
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
  std::string text = dry ? "sync (dry run): " : "sync: ";
  if (parts.empty()) {
    text += "nothing to do";
  } else {
    if (dry) text += "would ";
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : ", ") + parts[i];
  }
  return text + ", " + std::to_string(plan.unchanged) + " unchanged";
}

Outcome report(SyncRun& run) {
  const auto& plan = run.plan;
  const bool dry = run.settings.dryRun;
  Result result;
  for (const auto& skipped : run.local.skipped) result.note("sync: skipped " + skipped);
  if (run.remote.missing) {
    result.line((dry ? "would create folder " : "created folder ") + run.settings.target);
  }
  Json planJson = Json::array();
  Json resultsJson = Json::array();
  std::vector<std::string> uploaded, deleted;
  std::uint64_t bytes = 0;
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
      if (step.action == SyncAction::upload) {
        uploaded.push_back(step.name);
        bytes += step.size;
      }
      if (step.action == SyncAction::deleteFile) deleted.push_back(step.name);
    }
  }
  Json conflictsJson = Json::array();
  for (const auto& [name, reason] : plan.conflicts) {
    result.note("sync " + name + ": " + reason);
    conflictsJson.push_back(Json{{"name", name}, {"reason", reason}});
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
      .field("bytes_uploaded", bytes)
      .field("unchanged", plan.unchanged)
      .field("conflicts", std::move(conflictsJson));

  if (!first && plan.conflicts.empty()) return result;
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
  settings.dryRun = arguments.has("dry-run");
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

Task<Outcome> runSync(Invocation& invocation) {
  auto settings = readSettings(invocation.arguments());
  if (auto* failure = std::get_if<Failure>(&settings)) co_return std::move(*failure);
  auto local = readLocalTree(std::get<SyncSettings>(settings).localFolder);
  if (auto* problem = std::get_if<std::string>(&local)) co_return badArguments(*problem);

  SyncRun run(invocation, std::move(std::get<SyncSettings>(settings)),
              std::move(std::get<LocalTree>(local)));
  co_await readRemoteTree(run);
  if (run.stop) {
    run.stop->message = "sync: " + run.stop->message;
    co_return std::move(*run.stop);
  }
  run.plan = makeSyncPlan(run.local, run.remote, run.settings.deleteExtra);
  run.outcomes.assign(run.plan.steps.size(), std::nullopt);
  if (run.settings.dryRun) co_return report(run);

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
  run.progress.reset();
  if (run.stop && std::none_of(run.outcomes.begin(), run.outcomes.end(),
                               [](const auto& outcome) { return outcome.has_value(); })) {
    // Nothing was tried: the failure is the run's.
    Failure failure = std::move(*run.stop);
    failure.message = "sync: " + failure.message;
    co_return failure;
  }
  co_return report(run);
}

constexpr std::array<OptionDefinition, 3> syncOptions = {{
    {"delete", "", "also delete what the device holds and LOCAL_DIR does not"},
    {"dry-run", "", "show what would be done and change nothing"},
    {"transfers", "N", "how many files to upload at once (default 4)"},
}};

constexpr std::array<CommandDefinition, 1> commands = {{
    {"sync", "LOCAL_DIR [REMOTE_FOLDER]", "make the media folder hold what a local folder holds",
     "Makes the media folder, or the folder REMOTE_FOLDER inside it, hold the files of "
     "LOCAL_DIR and of its folders: uploads each file that the device lacks or holds with "
     "another size, and creates the folders it lacks. A run that was stopped is finished "
     "by running it again. REMOTE_FOLDER must stay inside the media folder (no leading / "
     "and no .. segment); it is created if needed. Shows one progress line per device on "
     "a terminal.",
     syncOptions, runSync},
}};

}  // namespace

std::span<const CommandDefinition> syncCommands() { return commands; }

}  // namespace tvqctl
