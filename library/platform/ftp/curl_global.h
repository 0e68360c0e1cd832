#pragma once

namespace tvq::platform {

// libcurl's global setup, done once before any thread uses it. Thread-safe.
void initialiseCurl();

}  // namespace tvq::platform
