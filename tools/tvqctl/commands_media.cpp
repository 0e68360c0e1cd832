// Commands for the device's media folder, over FTP.
#include <array>
#include <string>
#include <vector>

#include "file_request.h"
#include "progress_display.h"
#include "value_checks.h"

namespace tvqctl {
namespace {

using tvq::TVQFileDelegate;
using tvq::TVQFileManager;

constexpr std::string_view mediaFolder = "./sd_card/";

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
  if (failure) return *failure;
  Result result;
  result.field("files", names);
  for (const auto& name : names) result.line(name);
  if (names.empty()) result.line("(the media folder is empty)");
  return result;
}

std::string checkNames(const std::vector<std::string>& names, std::string_view command) {
  if (names.empty()) return std::string(command) + " needs at least one name";
  for (const auto& name : names) {
    if (auto problem = checkRemoteName("a name", name); !problem.empty()) return problem;
  }
  return {};
}

Outcome runMkdir(Invocation& invocation) {
  const auto& names = invocation.arguments().positionals;
  if (auto problem = checkNames(names, "mkdir"); !problem.empty()) return badArguments(problem);
  Result result;
  for (const auto& name : names) {
    auto failure = runFileRequest(
        invocation, "the folder " + name,
        [](TVQFileDelegate& d, std::function<void()> finish) {
          d.didCompleteCreateDirectoryRequest = finish;
        },
        [&](TVQFileManager& m) { m.creatDirectoryPath(std::string(mediaFolder) + name); });
    if (failure) return *failure;
    result.line("created folder " + name);
  }
  return result.field("created", names);
}

Outcome runDelete(Invocation& invocation) {
  const auto& names = invocation.arguments().positionals;
  if (auto problem = checkNames(names, "delete"); !problem.empty()) return badArguments(problem);
  Result result;
  for (const auto& name : names) {
    auto failure = runFileRequest(
        invocation, "the deletion of " + name,
        [](TVQFileDelegate& d, std::function<void()> finish) {
          d.didCompleteDeleteRequest = finish;
        },
        [&](TVQFileManager& m) { m.deleteFileAtName(name); });
    if (failure) return *failure;
    result.line("deleted " + name);
  }
  return result.field("deleted", names);
}

Outcome runUpload(Invocation& invocation) {
  const auto& paths = invocation.arguments().positionals;
  if (paths.empty()) return badArguments("upload needs at least one file");
  for (const auto& path : paths) {
    if (auto problem = checkReadableFile(path); !problem.empty()) return badArguments(problem);
  }
  Result result;
  std::vector<std::string> uploaded;
  DeviceSession& session = invocation.session();
  for (const auto& path : paths) {
    std::string name = lastPathComponent(path);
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
        [&](TVQFileManager& m) { m.uploadFilePath(path); });
    progress.finish();
    if (failure) return *failure;
    uploaded.push_back(name);
    result.line("uploaded " + name);
  }
  return result.field("uploaded", uploaded);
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
     "Creates each folder NAME in the media folder; fails if the name exists.",
     {},
     runMkdir},
    {"upload",
     "FILE...",
     "copy files into the media folder",
     "Copies each local FILE into the media folder under its own name, replacing a file of "
     "that name. Shows progress on standard error.",
     {},
     runUpload},
    {"delete",
     "NAME...",
     "delete files from the media folder",
     "Deletes each NAME from the media folder; a name ending in / is a folder.",
     {},
     runDelete},
}};

}  // namespace

std::span<const CommandDefinition> mediaCommands() { return commands; }

}  // namespace tvqctl
