#pragma once

#include <cstdint>
#include <filesystem>

namespace tvq::bench {

// A file of `size` bytes (rounded up to whole MiB) that does not compress to
// nothing, for uploads.
void writeSampleFile(const std::filesystem::path& path, std::uint64_t size);

}  // namespace tvq::bench
