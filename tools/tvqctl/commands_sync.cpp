// `sync`: makes a folder of the device's media folder hold what a local folder
// holds. The library runs it; this reads the arguments and tells the result.
#include <array>
#include <limits>
#include <memory>
#include <string>
#include <variant>

#include "interrupt_hook.h"
#include "sync_progress.h"
#include "sync_report.h"
#include "task.h"
#include "tvq/TVQSync.h"
#include "value_checks.h"

namespace tvqctl {
namespace {

using SyncSettings = tvq::TVQSyncSettings;

// At most this many sessions at once: each is a login the server must carry.
constexpr std::int64_t kMostTransfers = 16;

// The arguments, checked before anything is sent.
std::variant<SyncSettings, Failure> readSettings(const ParsedArguments& arguments) {
  const auto& positionals = arguments.positionals;
  // LOCAL_DIR is required and REMOTE_FOLDER is optional, so only one or two positionals pass. Zero
  // or three give badArguments before any setting is filled.
  if (positionals.empty() || positionals.size() > 2) {
    return badArguments("sync takes LOCAL_DIR and at most one REMOTE_FOLDER");
  }
  SyncSettings settings;
  settings.localFolder = positionals[0];
  // The remote folder is checked only when it is given. Without it, settings.remoteFolder keeps
  // the default from TVQSyncSettings.
  if (positionals.size() == 2) {
    if (auto problem = checkMediaName("the remote folder", positionals[1]); !problem.empty()) {
      return badArguments(problem);
    }
    settings.remoteFolder = positionals[1];
  }
  // Flags count only as present or absent. How they combine is checked below, after --max-delete
  // is read.
  settings.deletion.deleteExtra = arguments.has("delete");
  settings.deletion.deleteAll = arguments.has("delete-all");
  settings.followLinks = arguments.has("follow-links");
  settings.dryRun = arguments.has("dry-run");
  if (auto text = arguments.value("max-delete")) {
    // The bound passed is the int32 maximum, which keeps the cast to size_t below in range. Text
    // that parseWholeNumber rejects gives the error.
    const auto most = parseWholeNumber(*text, std::numeric_limits<std::int32_t>::max());
    if (!most) return badArguments("--max-delete takes a whole number");
    settings.deletion.maxDelete = static_cast<std::size_t>(*most);
  }
  const auto& deletion = settings.deletion;
  // --max-delete and --delete-all only refine --delete, so giving either one without --delete is
  // refused.
  if ((deletion.maxDelete || deletion.deleteAll) && !deletion.deleteExtra) {
    return badArguments("--max-delete and --delete-all go with --delete");
  }
  if (auto text = arguments.value("transfers")) {
    // kMostTransfers is the upper bound, and the lower bound is checked here. For example,
    // --transfers 0 fails with the "from 1 to 16" message. Without the option, settings.transfers
    // keeps its default from TVQSyncSettings.
    const auto transfers = parseWholeNumber(*text, kMostTransfers);
    if (!transfers || *transfers < 1) {
      return badArguments("--transfers takes a whole number from 1 to " +
                          std::to_string(kMostTransfers));
    }
    settings.transfers = static_cast<std::size_t>(*transfers);
  }
  return settings;
}

// One device's progress line, made with the first report: it tells the plan's size.
void showProgress(Invocation& invocation, std::unique_ptr<SyncProgress>& line,
                  std::size_t transfers, const tvq::TVQSyncProgress& progress) {
  // The line is made lazily because its totals, progress.files and progress.bytes, arrive only
  // with the first report. device() is empty unless the run covers several devices, so only then
  // does the label name the device.
  if (!line) {
    const std::string label = invocation.device().empty() ? "sync" : invocation.device() + ": sync";
    line = std::make_unique<SyncProgress>(invocation.shared().progress(), invocation.index(), label,
                                          progress.files, progress.bytes, transfers);
  }
  // An ended report closes that lane's file with the bytes sent. Any other report moves that
  // lane's bar to the given fraction.
  if (progress.ended) {
    line->ended(progress.lane, progress.size, progress.sent);
  } else {
    line->moved(progress.lane, progress.size, progress.fraction);
  }
}

// The arguments are checked first, so a bad run returns before a TVQSync is built or anything is
// sent. runOnDevices relies on this when it reports an argument mistake once.
Task<Outcome> runSync(Invocation& invocation) {
  auto read = readSettings(invocation.arguments());
  if (auto* failure = std::get_if<Failure>(&read)) co_return std::move(*failure);
  const auto settings = std::get<SyncSettings>(std::move(read));
  tvq::TVQSync sync(invocation.settings(), tvq::EventLoop::mainloop(), settings);
  std::unique_ptr<SyncProgress> line;
  // While the hook lives, Ctrl-C calls sync.cancel(). Being a local of this coroutine, it covers
  // the whole awaited start below.
  const InterruptHook hook(invocation, [&sync] { sync.cancel(); });
  // The progress callback captures line, settings and invocation by reference. line and settings
  // live in this coroutine frame, which stays alive across the co_await.
  auto reply = co_await ask<tvq::TVQSyncResult>([&](tvq::TVQHandler<tvq::TVQSyncResult> done) {
    sync.start(
        [&](const tvq::TVQSyncProgress& progress) {
          showProgress(invocation, line, settings.transfers, progress);
        },
        std::move(done));
  });
  line.reset();
  co_return syncOutcome(invocation, settings, reply.value);
}

// Each option is a name, an argument placeholder (empty for a flag) and its help text.
// readSettings looks the options up by these same names.
constexpr std::array<OptionDefinition, 6> syncOptions = {{
    {"delete", "", "also delete what the device holds and LOCAL_DIR does not"},
    {"max-delete", "N", "with --delete: do nothing if more than N files would be deleted"},
    {"delete-all", "", "with --delete: delete even every file, or more than --max-delete"},
    {"follow-links", "", "also send files that links lead to outside LOCAL_DIR"},
    {"dry-run", "", "show what would be done and change nothing"},
    {"transfers", "N", "how many sessions to use at once (default 4)"},
}};

// The single command entry ties the name and usage to the long help, to syncOptions and to
// runSync.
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

// commands has static storage, so the span returned stays valid for the whole process.
std::span<const CommandDefinition> syncCommands() { return commands; }

}  // namespace tvqctl
