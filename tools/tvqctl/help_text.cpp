/*
 * Builds the program's help, each command's help and the version text. Option lists share one
 * layout: the option and its value name are padded to column 28, the help is wrapped to 80 columns
 * with every further line indented to that column, and a head too long for its column goes on a
 * line of its own. Commands come from five groups in a fixed order, each name padded to 17
 * columns.
 */
#include "help_text.h"

#include <algorithm>

#include "global_options.h"
#include "tvq/TVQVersion.h"

namespace tvqctl {
namespace {

constexpr std::size_t helpColumn = 28;
constexpr std::size_t lineWidth = 80;

// Strings here are built by appending: GCC 12 misreads `"\n" + std::string(...)`
// as overlapping copies (-Wrestrict) once these functions are inlined.

// Breaks the text into lines that fit, each indented by `indent`.
std::string wrapped(std::string_view text, std::size_t indent) {
  std::string out;
  std::size_t column = indent;
  while (!text.empty()) {
    std::size_t space = text.find(' ');
    std::string_view word = text.substr(0, space);
    // Example: at indent 28 and column 75, a 5-letter word would end at 75 + 1 + 5 = 81, past 80,
    // so it starts a new line at column 28.
    if (column > indent && column + 1 + word.size() > lineWidth) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
    } else if (column > indent) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  }
  return out;
}

std::string optionLines(std::span<const OptionDefinition> options) {
  std::string text;
  for (const auto& option : options) {
    std::string head = "  --";
    head += option.name;
    if (!option.valueName.empty()) {
      head += ' ';
      head += option.valueName;
    }
    // The 2 keeps two spaces before the help. Example: "  --ftp-password-file FILE" is 26 long,
    // and 26 + 2 is not above 28, so it is padded to 28; "  --device HOST[:PORT[:FTP_PORT]]" is 33
    // long and goes on its own line.
    if (head.size() + 2 > helpColumn) {
      head += '\n';
      head.append(helpColumn, ' ');
    } else {
      head.append(helpColumn - head.size(), ' ');
    }
    text += head;
    text += wrapped(option.help, helpColumn);
    text += '\n';
  }
  return text;
}

}  // namespace

std::string programHelp() {
  std::string text =
      "Usage: tvqctl [OPTIONS] COMMAND [ARGUMENTS]\n"
      "\n"
      "Controls a media display device over its command channel and manages its media\n"
      "folder over FTP.\n"
      "\n"
      "Commands:\n";
  for (auto group :
       {deviceCommands(), networkCommands(), mediaCommands(), updateCommands(), syncCommands()}) {
    for (const auto& command : group) {
      std::string head = "  " + std::string(command.name);
      // Pads to 17 columns, but a longer name still gets two spaces after it.
      head.resize(std::max<std::size_t>(head.size() + 2, 17), ' ');
      text += head + std::string(command.summary) + "\n";
    }
  }
  text += "\nOptions:\n";
  text += optionLines(globalOptionDefinitions());
  text +=
      "\n"
      "Passwords are never taken from the command line: the FTP password comes from\n"
      "--ftp-password-file, $TVQ_FTP_PASSWORD or --ask-ftp-password; Wi-Fi passwords\n"
      "from --password-file, $TVQ_WIFI_PASSWORD or a prompt.\n"
      "\n"
      "Exit status: 0 done, 1 the device answered with a failure code or another state\n"
      "than asked, 2 bad arguments (nothing sent), 3 no answer in time, 4 connection\n"
      "refused, 5 connection dropped or a broken answer, 6 FTP failure, 7 not confirmed,\n"
      "8 the device's host name could not be resolved.\n"
      "9 cancelled, 10 too many requests waiting for the device, 11 internal error,\n"
      "12 sync --delete refused to delete that much (the device was listed, nothing\n"
      "was changed).\n"
      "Commands that take several names try each and report each; the status is then\n"
      "the first failure's.\n"
      "\n"
      "Run tvqctl COMMAND --help for a command's help.\n";
  return text;
}

std::string commandHelp(const CommandDefinition& command) {
  std::string text = "Usage: tvqctl [OPTIONS] ";
  text += command.name;
  if (!command.synopsis.empty()) {
    text += ' ';
    text += command.synopsis;
  }
  text += "\n\n";
  text += wrapped(command.details, 0);
  text += '\n';
  if (!command.options.empty()) {
    text += "\nCommand options:\n";
    text += optionLines(command.options);
  }
  text += "\nRun tvqctl --help for the options every command takes.\n";
  return text;
}

std::string versionText() {
  std::string text = "tvqctl " TVQCTL_VERSION "\nlibrary TVQQ7Lib ";
  text += tvq::libraryVersion();
  text += '\n';
  return text;
}

}  // namespace tvqctl
