// The least any program can do for the same table on the benchmark's card: one
// read of the folder, the types as the directory entries give them (the card
// holds no links), no removal, no lock, no status query. It skips the "._"
// names so that its table matches, and calls sync as every contender does.
// Timed beside mkplaytable to show how much room is left.

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

bool holds(const char* name, const char* first, const char* second) {
  return strcasestr(name, first) != nullptr || strcasestr(name, second) != nullptr;
}

void write(FILE* table, std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    fwrite(name.data(), 1, name.size(), table);
    putc('\n', table);
  }
}

}  // namespace

int main() {
  DIR* card = opendir("/mnt/sdcard");
  if (card == nullptr) return 1;
  std::vector<std::string> pictures;
  std::vector<std::string> videos;
  while (const dirent* entry = readdir(card)) {
    const char* name = entry->d_name;
    if (entry->d_type != DT_REG || (name[0] == '.' && name[1] == '_')) continue;
    if (holds(name, ".jpg", ".jpeg")) pictures.emplace_back(name);
    if (holds(name, ".mp4", ".avi")) videos.emplace_back(name);
  }
  closedir(card);
  FILE* table = fopen("/tmp/playtable", "w");
  if (table == nullptr) return 1;
  write(table, pictures);
  write(table, videos);
  fclose(table);
  sync();
  return 0;
}
