#pragma once

#include <asio/io_context.hpp>

namespace tvq::platform {

// The process-wide loop behind tvq::mainloop. Objects take it as a parameter;
// the modules hand it in here, at their construction, and nowhere else.
asio::io_context& mainContext();

}  // namespace tvq::platform
