/*
 * Fills a file by repeating one 1 MiB block; only whole blocks are written, so asking for 1.5 MiB
 * writes 2 MiB and asking for 0 leaves the file empty.
 */
#include "support/sample_file.h"

#include <fstream>
#include <string>

namespace tvq::bench {

void writeSampleFile(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
  for (std::uint64_t written = 0; written < size; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

}  // namespace tvq::bench
