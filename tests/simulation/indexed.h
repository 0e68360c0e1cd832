#pragma once

#include <concepts>
#include <cstddef>
#include <vector>

namespace tvq::sim {

// Connections and objects are numbered from 0 as ints, as the traces show them,
// and requests and frames as 64-bit counts: each indexes the vector holding
// them all, so it fits std::size_t, 32-bit targets' included.
template <typename T, std::integral Index>
T& at(std::vector<T>& items, Index index) {
  return items[static_cast<std::size_t>(index)];
}
template <typename T, std::integral Index>
const T& at(const std::vector<T>& items, Index index) {
  return items[static_cast<std::size_t>(index)];
}

}  // namespace tvq::sim
