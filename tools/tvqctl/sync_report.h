#pragma once

#include "command_definition.h"
#include "tvq/TVQSync.h"

namespace tvqctl {

// What `sync` prints, returns and exits with for the library's result: the
// steps done and failed, what was left out, the summary and the JSON fields.
Outcome syncOutcome(const Invocation& invocation, const tvq::TVQSyncSettings& settings,
                    const tvq::TVQSyncResult& result);

}  // namespace tvqctl
