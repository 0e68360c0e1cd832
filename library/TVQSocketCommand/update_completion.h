#pragma once

#include "completion/once_handler.h"
#include "tvq/TVQCompletion.h"

namespace tvq::command {

// The handlers of one update asked for with them. It passes from the request
// that announces the update, to the upload of the file, to the request that
// reports it sent; whichever step fails ends it.
struct UpdateCompletion {
  TVQProgressHandler progress;
  completion::OnceHandler<TVQUpdateResult> done;
};

}  // namespace tvq::command
