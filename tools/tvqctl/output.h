#pragma once

#include <string_view>

#include "exit_status.h"
#include "result.h"

namespace tvqctl {

enum class OutputFormat { human, json };

// Results go to standard output, notes and failures to standard error; with
// --json standard output holds one object per run, failure or not, so that
// scripts read one place. Text shown on a terminal has its control characters
// escaped. With several devices, `device` names the one concerned: at the start
// of each line, and as the member "device" of the JSON object.
void printResult(std::string_view command, const Result& result, OutputFormat format,
                 std::string_view device = {});
void printFailure(std::string_view command, const Failure& failure, OutputFormat format,
                  std::string_view device = {});

}  // namespace tvqctl
