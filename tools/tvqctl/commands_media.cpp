// Commands for the device's media folder, over FTP.
#include <array>
#include <string>
#include <vector>

#include "file_request.h"
#include "name_results.h"
#include "progress_display.h"
#include "value_checks.h"

namespace tvqctl {
namespace {

using tvq::TVQFileDelegate;
using tvq::TVQFileManager;

constexpr std::string_view mediaFolder = "./sd_card/";

Failure withCommand(std::string_view command, Failure failure) {
  failure.message = std::string(command) + ": " + failure.message;
  return failure;
}

Outcome runList(Invocation& invocation) {
  if (!invocation.arguments().positionals.empty()) return badArguments("list takes no arguments");
  std::vector<std::string> names;
  DeviceSession& session = invocation.session();
  auto failure = runFileRequest(
      invocation, "the file list",
      [&](TVQFileDelegate& d, std::function<void()> finish) {
        d.didCompleteListRequest = [&names, finish](const std::vector<std::string>& listed) {
          names = listed;
          finish();
        };
        d.didCompleteProgress = [&session](float) { session.noteProgress(); };
      },
      [](TVQFileManager& m) { m.getDeviceFileList(); });
  if (failure) return withCommand("list", *failure);
  Result result;
  result.field("files", names);
  for (const auto& name : names) result.line(name);
  if (names.empty()) result.line("(the media folder is empty)");
  return result;
}

// Every name is checked before anything is sent.
std::string checkNames(const std::vector<std::string>& names, std::string_view command) {
  if (names.empty()) return std::string(command) + " needs at least one name";
  for (const auto& name : names) {
    if (auto problem = checkMediaName("the name", name); !problem.empty()) return problem;
  }
  return {};
}

NameOutcome lineOrFailure(std::optional<Failure> failure, std::string line) {
  if (failure) return std::move(*failure);
  return line;
}

Outcome runMkdir(Invocation& invocation) {
  const auto& names = invocation.arguments().positionals;
  if (auto problem = checkNames(names, "mkdir"); !problem.empty()) return badArguments(problem);
  return forEachName("mkdir", names, "created", [&](std::size_t i) {
    const std::string& name = names[i];
    auto failure = runFileRequest(
        invocation, "the folder " + name,
        [](TVQFileDelegate& d, std::function<void()> finish) {
          d.didCompleteCreateDirectoryRequest = finish;
        },
        [&](TVQFileManager& m) { m.creatDirectoryPath(std::string(mediaFolder) + name); });
    return lineOrFailure(std::move(failure), "created folder " + name);
  });
}

Outcome runDelete(Invocation& invocation) {
  const auto& names = invocation.arguments().positionals;
  if (auto problem = checkNames(names, "delete"); !problem.empty()) return badArguments(problem);
  return forEachName("delete", names, "deleted", [&](std::size_t i) {
    const std::string& name = names[i];
    auto failure = runFileRequest(
        invocation, "the deletion of " + name,
        [](TVQFileDelegate& d, std::function<void()> finish) {
          d.didCompleteDeleteRequest = finish;
        },
        [&](TVQFileManager& m) { m.deleteFileAtName(name); });
    return lineOrFailure(std::move(failure), "deleted " + name);
  });
}

Outcome runUpload(Invocation& invocation) {
  const auto& paths = invocation.arguments().positionals;
  if (paths.empty()) return badArguments("upload needs at least one file");
  std::vector<std::string> names;
  for (const auto& path : paths) {
    if (auto problem = checkReadableFile(path); !problem.empty()) return badArguments(problem);
    names.push_back(lastPathComponent(path));
    if (auto problem = checkMediaName("the file name", names.back()); !problem.empty()) {
      return badArguments(problem);
    }
  }
  DeviceSession& session = invocation.session();
  return forEachName("upload", names, "uploaded", [&](std::size_t i) {
    const std::string& name = names[i];
    ProgressDisplay progress("upload " + name);
    auto failure = runFileRequest(
        invocation, "the upload of " + name,
        [&](TVQFileDelegate& d, std::function<void()> finish) {
          d.didCompleteProgress = [&](float fraction) {
            progress.update(fraction);
            session.noteProgress();
          };
          d.didCompleteUploadRequest = finish;
        },
        [&](TVQFileManager& m) { m.uploadFilePath(paths[i]); });
    progress.finish();
    return lineOrFailure(std::move(failure), "uploaded " + name);
  });
}

constexpr std::array<CommandDefinition, 4> commands = {{
    {"list",
     "",
     "list the media folder",
     "Lists the names in the device's media folder, files and folders alike, in the order "
     "the device gives them.",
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
     "that name. Every FILE is tried and reported. Shows progress on standard error.",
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
