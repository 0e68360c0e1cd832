#pragma once

#include <string_view>

#include "exit_status.h"
#include "result.h"

namespace tvqctl {

enum class OutputFormat { human, json };

// Results go to standard output, notes and failures to standard error; with
// --json standard output holds one object per run, failure or not, so that
// scripts read one place. Text shown on a terminal has its control characters
// escaped.
void printResult(std::string_view command, const Result& result, OutputFormat format);
void printFailure(std::string_view command, const Failure& failure, OutputFormat format);

}  // namespace tvqctl
