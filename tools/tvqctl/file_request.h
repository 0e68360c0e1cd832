#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "command_definition.h"
#include "tvq/TVQFileDelegate.h"
#include "tvq/TVQFileManager.h"

namespace tvqctl {

// Runs one request of a fresh file manager to its end. `install(delegate, finish)`
// sets the callback that ends the request, which calls `finish`; `start(manager)`
// queues the request. A failure report ends it as an FTP failure.
std::optional<Failure> runFileRequest(
    Invocation& invocation, std::string_view awaited,
    const std::function<void(tvq::TVQFileDelegate&, std::function<void()>)>& install,
    const std::function<void(tvq::TVQFileManager&)>& start);

// A local file that can be sent; returns what is wrong, or an empty text.
std::string checkReadableFile(const std::string& path);

}  // namespace tvqctl
