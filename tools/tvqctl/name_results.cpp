/*
 * Runs a command's attempt over several names in order and folds the outcomes into one Result or
 * one Failure. Each success adds its line to standard output and its name to the done list. Each
 * failure adds a note and an entry. Once the first failure has a status other than ftpFailure or
 * deviceRefused, the remaining names are only recorded as not tried. The summary takes the first
 * failure's status, except that an interruption among several names turns the whole run into an
 * interruption.
 */
#include "name_results.h"

#include <optional>

namespace tvqctl {
namespace {

// Only ftpFailure and deviceRefused count as a refusal of that one name; if the first failure has
// any other status, no further attempts are made.
bool concernsOnlyThatName(const Failure& failure) {
  return failure.status == ExitStatus::ftpFailure || failure.status == ExitStatus::deviceRefused;
}

// Builds one element of "results". ok is true only for a name that was tried without failure. An
// untried name gets error "not-tried" and no status. A failure adds its kind, numeric status,
// message and any non-empty server reply.
Json entry(const std::string& name, const Failure* failure, bool tried) {
  Json json = {{"name", name}, {"ok", tried && !failure}};
  if (!tried) {
    json["error"] = "not-tried";
  } else if (failure) {
    json["error"] = failureKind(failure->status);
    json["status"] = static_cast<int>(failure->status);
    json["message"] = failure->message;
    if (!failure->serverReply.empty()) json["server_reply"] = failure->serverReply;
  }
  return json;
}

}  // namespace

Task<std::variant<Result, Failure>> forEachName(
    std::string_view command, const std::vector<std::string>& names, std::string_view doneKey,
    const std::function<Task<NameOutcome>(std::size_t)>& attempt) {
  Result result;
  std::vector<std::string> done;
  Json entries = Json::array();
  // The earliest failure decides both whether later names are tried and the run's exit status.
  std::optional<Failure> first;
  // Overwritten by each interrupted failure; below, only whether it is set matters.
  std::optional<Failure> interruption;
  std::size_t failed = 0;
  std::size_t untried = 0;
  const std::string prefix(command);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // Only the first failure is checked here, so after a refusal of one name, later names are
    // still tried.
    if (first && !concernsOnlyThatName(*first)) {
      ++untried;
      result.note(prefix + " " + name + ": not tried");
      entries.push_back(entry(name, nullptr, false));
      continue;
    }
    // Each attempt is awaited before the next index, so attempts never overlap.
    NameOutcome outcome = co_await attempt(i);
    if (auto* line = std::get_if<std::string>(&outcome)) {
      done.push_back(name);
      result.line(std::move(*line));
      entries.push_back(entry(name, nullptr, true));
      continue;
    }
    const Failure& failure = std::get<Failure>(outcome);
    if (failure.status == ExitStatus::interrupted) interruption = failure;
    ++failed;
    // A lone name's failure becomes the run's message instead.
    if (names.size() > 1) result.note(prefix + " " + name + ": " + failure.message);
    entries.push_back(entry(name, &failure, true));
    if (!first) first = failure;
  }
  // These fields are set whether or not anything failed, so a Failure carries them in its partial
  // result.
  result.field(std::string(doneKey), done).field("results", std::move(entries));
  if (!first) co_return result;

  Failure summary{first->status, {}, std::move(result)};
  // The user stopped the run: that is its end, whatever failed before.
  if (interruption && names.size() > 1) {
    summary.status = ExitStatus::interrupted;
    summary.message = prefix + ": interrupted; " + std::to_string(done.size()) + " of " +
                      std::to_string(names.size()) + " done";
    if (untried != 0) summary.message += ", " + std::to_string(untried) + " not tried";
    co_return summary;
  }
  // A lone name had no note, so the message names it and passes on the server reply, e.g. "delete
  // a.ts: " followed by the failure's message.
  if (names.size() == 1) {
    summary.message = prefix + " " + names.front() + ": " + first->message;
    summary.serverReply = first->serverReply;
    co_return summary;
  }
  // Example: the first of five names fails with a status other than ftpFailure or deviceRefused,
  // so names 2 to 5 are untried and the message reads "cmd: 1 of 5 failed, 4 not tried".
  summary.message =
      prefix + ": " + std::to_string(failed) + " of " + std::to_string(names.size()) + " failed";
  if (untried != 0) summary.message += ", " + std::to_string(untried) + " not tried";
  co_return summary;
}

}  // namespace tvqctl
