#pragma once

#include <string_view>

#include "exit_status.h"
#include "result.h"

namespace tvqctl {

enum class OutputFormat { human, json };

// Results go to standard output; failures to standard error, and with --json
// also as an object on standard output so that scripts read one place.
void printResult(std::string_view command, const Result& result, OutputFormat format);
void printFailure(std::string_view command, const Failure& failure, OutputFormat format);

}  // namespace tvqctl
