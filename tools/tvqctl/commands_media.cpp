// Commands for the device's media folder, over FTP.
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "file_request.h"
#include "media_upload.h"
#include "name_results.h"
#include "value_checks.h"

namespace tvqctl {
namespace {

using tvq::TVQFileManager;

// Prefixes the message with the command, e.g. "list: " followed by the failure's message, and
// keeps its exit status.
Failure withCommand(std::string_view command, Failure failure) {
  failure.message = std::string(command) + ": " + failure.message;
  return failure;
}

// The enumerator other, and any value the switch does not name, give "other".
const char* kindName(tvq::TVQEntryKind kind) {
  switch (kind) {
    case tvq::TVQEntryKind::file:
      return "file";
    case tvq::TVQEntryKind::folder:
      return "folder";
    case tvq::TVQEntryKind::link:
      return "link";
    case tvq::TVQEntryKind::other:
      break;
  }
  return "other";
}

// "2026-12-14T03:50:00Z"
std::string isoTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Splits the time into its UTC day and the part since midnight. floor rounds toward the past, so
  // a time before 1970 still falls in its own day and not the next one.
  const auto day = floor<days>(time);
  const year_month_day date(day);
  // Parts of a second are dropped, not rounded.
  const hh_mm_ss clock(floor<seconds>(time - day));
  char text[32];
  // The 32 bytes hold the 20 characters of a four-digit year's text plus the terminator.
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

// What the listing does not give is null.
Json entryJson(const tvq::TVQFileEntry& entry) {
  // A missing size or time becomes JSON null rather than being left out, so every entry carries
  // the same four keys.
  return {{"name", entry.name},
          {"kind", kindName(entry.kind)},
          {"size", entry.size ? Json(*entry.size) : Json()},
          {"modified", entry.modified ? Json(isoTime(*entry.modified)) : Json()}};
}

Task<Outcome> runList(Invocation& invocation) {
  if (!invocation.arguments().positionals.empty()) {
    co_return badArguments("list takes no arguments");
  }
  const std::string what = "the file list";
  auto listed = co_await runFileRequest(
      invocation, what, [](TVQFileManager& m, tvq::TVQHandler<tvq::TVQFileResult> done) {
        m.getDeviceFileList(std::move(done));
      });
  if (auto* failure = std::get_if<Failure>(&listed)) co_return withCommand("list", *failure);
  const auto& listing = std::get<tvq::TVQFileResult>(listed);
  const auto& names = listing.names;
  Result result;
  // "files" keeps the plain names and "entries" the details, both in the order of the listing.
  result.field("files", names);
  Json entries = Json::array();
  for (const auto& entry : listing.entries) entries.push_back(entryJson(entry));
  result.field("entries", std::move(entries));
  for (const auto& name : names) result.line(name);
  // An empty folder still gets a line, so the output is never blank.
  if (names.empty()) result.line("(the media folder is empty)");
  co_return result;
}

// Every name is checked before anything is sent.
std::string checkNames(const std::vector<std::string>& names, std::string_view command) {
  // With no names this fails at once. Otherwise each name goes through checkMediaName, and the
  // first problem is returned before any request.
  if (names.empty()) return std::string(command) + " needs at least one name";
  for (const auto& name : names) {
    if (auto problem = checkMediaName("the name", name); !problem.empty()) return problem;
  }
  return {};
}

// Turns one request's outcome into one name's outcome: the Failure as it is, or the given success
// line.
NameOutcome lineOrFailure(const std::variant<tvq::TVQFileResult, Failure>& outcome,
                          const std::string& line) {
  if (const auto* failure = std::get_if<Failure>(&outcome)) return *failure;
  return line;
}

using Attempt = std::function<Task<NameOutcome>(std::size_t)>;

Task<Outcome> runMkdir(Invocation& invocation) {
  const auto& names = invocation.arguments().positionals;
  if (auto problem = checkNames(names, "mkdir"); !problem.empty()) co_return badArguments(problem);
  // The attempt handles the name at index i and is handed to forEachName along with every name and
  // the word "created".
  const Attempt attempt = [&](std::size_t i) -> Task<NameOutcome> {
    const std::string& name = names[i];
    const std::string what = "the folder " + name;
    auto created = co_await runFileRequest(
        invocation, what, [&](TVQFileManager& m, tvq::TVQHandler<tvq::TVQFileResult> done) {
          // The full path is built as the media folder, "/" and the name; checkNames has already
          // checked every name.
          m.creatDirectoryPath(std::string(tvq::kMediaFolder) + "/" + name, std::move(done));
        });
    co_return lineOrFailure(std::move(created), "created folder " + name);
  };
  co_return co_await forEachName("mkdir", names, "created", attempt);
}

Task<Outcome> runDelete(Invocation& invocation) {
  const auto& names = invocation.arguments().positionals;
  if (auto problem = checkNames(names, "delete"); !problem.empty()) co_return badArguments(problem);
  const Attempt attempt = [&](std::size_t i) -> Task<NameOutcome> {
    const std::string& name = names[i];
    const std::string what = "the deletion of " + name;
    auto deleted = co_await runFileRequest(
        invocation, what, [&](TVQFileManager& m, tvq::TVQHandler<tvq::TVQFileResult> done) {
          // Unlike mkdir, the bare name is passed, with no media-folder prefix.
          m.deleteFileAtName(name, std::move(done));
        });
    co_return lineOrFailure(std::move(deleted), "deleted " + name);
  };
  co_return co_await forEachName("delete", names, "deleted", attempt);
}

constexpr std::array<CommandDefinition, 4> commands = {{
    {"list",
     "",
     "list the media folder",
     "Lists the names in the device's media folder, files and folders alike, in the order "
     "the device gives them. With --json, \"entries\" also gives each one's kind (file, "
     "folder, link or other), size in bytes and modification time (ISO 8601, UTC), or null "
     "where the device's listing does not tell.",
     {},
     runList},
    {"mkdir",
     "NAME...",
     "create folders in the media folder",
     "Creates each folder NAME in the media folder; a name that exists fails. Every NAME "
     "is tried and reported; names must stay inside the media folder (no leading / and "
     "no .. segment).",
     {},
     runMkdir},
    {"upload",
     "FILE...",
     "copy files into the media folder",
     "Copies each local FILE into the media folder under its own name, replacing a file of "
     "that name. Each file goes up under a temporary name and replaces the old one only "
     "when whole; a server that refuses to rename gets the file under its own name, as "
     "said then. Every FILE is tried and reported. Ctrl-C stops the run cleanly (exit "
     "status 130). Shows progress on standard error.",
     {},
     runUpload},
    {"delete",
     "NAME...",
     "delete files from the media folder",
     "Deletes each NAME from the media folder; a name ending in / is a folder. Every NAME "
     "is tried and reported; names must stay inside the media folder (no leading / and "
     "no .. segment).",
     {},
     runDelete},
}};

}  // namespace

std::span<const CommandDefinition> mediaCommands() { return commands; }

}  // namespace tvqctl
