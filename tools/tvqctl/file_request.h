#pragma once

#include <string>
#include <variant>

#include "command_definition.h"
#include "diagnosis.h"

namespace tvqctl {

// What a file request that failed means for the run.
Failure fileRequestFailed(const Invocation& invocation, std::error_code error,
                          const tvq::TVQFileResult& result, const std::string& what);

// Runs one request of the device's file manager to its end: `start(manager,
// handler)` queues the request with the handler. A failure report ends it as
// an FTP failure; a server that went quiet, as no answer. `what` must live
// until the request ends (see askDevice about parameters).
template <typename Start>
Task<std::variant<tvq::TVQFileResult, Failure>> runFileRequest(Invocation& invocation,
                                                               std::string what, Start start) {
  auto reply = co_await ask<tvq::TVQFileResult>([&](tvq::TVQHandler<tvq::TVQFileResult> handler) {
    start(invocation.fileManager(), std::move(handler));
  });
  if (!reply.error) co_return std::move(reply.value);
  co_return fileRequestFailed(invocation, reply.error, reply.value, what);
}

// A local file that can be sent; returns what is wrong, or an empty text.
std::string checkReadableFile(const std::string& path);

}  // namespace tvqctl
