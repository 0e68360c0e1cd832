#pragma once

#include <cstddef>
#include <filesystem>

namespace tvq::test {

// The number of file descriptors this process holds open.
inline std::size_t openDescriptorCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  // The iterator's own descriptor was listed too.
  return count - 1;
}

}  // namespace tvq::test
