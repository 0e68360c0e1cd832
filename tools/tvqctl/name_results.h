#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "exit_status.h"
#include "result.h"
#include "task.h"

namespace tvqctl {

// One name's try: the line that says what was done, or why it failed.
using NameOutcome = std::variant<std::string, Failure>;

// Commands given several names try every one and report each: what was done on
// standard output, each failure on standard error, and with --json one entry
// per name under "results" plus the list `doneKey` of the names done. Any
// failure fails the run, with the exit status of the first one.
//
// A failure of one name (the server refused it) does not stop the others; one
// that concerns the whole channel (no answer, connection lost) does, and the
// names left are reported as not tried; so does an interruption by the user,
// which ends the run with its own status. `attempt(i)` tries names[i].
Task<std::variant<Result, Failure>> forEachName(
    std::string_view command, const std::vector<std::string>& names, std::string_view doneKey,
    const std::function<Task<NameOutcome>(std::size_t)>& attempt);

}  // namespace tvqctl
