#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tvq/TVQFailureReport.h"

namespace tvq::sync {

// The server's answer to a folder that is not there (or already is, to MKD).
inline constexpr int kNotAvailable = 550;
// The server's answer to one session too many.
inline constexpr int kTooManySessions = 421;

// Whether a step's failure is the server's rather than its name's: no answer in
// time, no connection, or no reply at all. The steps after it are not tried.
bool endsTheSync(std::error_code error, const std::optional<TVQFailureReport>& failure);

// Whether the request failed with the server's `code`.
bool failedWith(std::error_code error, const std::optional<TVQFailureReport>& failure, int code);

// "./a//b/" is "a/b": the folder synced as its requests name it.
std::string syncFolderName(std::string_view folder);

}  // namespace tvq::sync
