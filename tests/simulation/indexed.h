#pragma once

#include <cstddef>
#include <vector>

namespace tvq::sim {

// Connections and objects are numbered from 0 as ints, as the traces show them.
template <typename T>
T& at(std::vector<T>& items, int index) {
  return items[static_cast<std::size_t>(index)];
}
template <typename T>
const T& at(const std::vector<T>& items, int index) {
  return items[static_cast<std::size_t>(index)];
}

}  // namespace tvq::sim
