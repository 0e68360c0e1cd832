// mkplaytable: rebuilds the play table from the top level of the SD card.
//
// Runs once on the device: removes the card's "._" entries, writes the names of
// its pictures and then of its videos to the play table under an exclusive
// record lock, and asks the kernel to write everything out. Built without the
// C++ runtime, so only the system library is used.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kMediaFolder = "/mnt/sdcard";
constexpr const char* kPlaytablePath = "/tmp/playtable";
constexpr const char* kOpenFailedMessage = "open /tmp/playtable error.\n";
constexpr int kOpenFailedStatus = -1;

struct Group {
  const char* tags[2];
};
constexpr Group kPictures = {{".jpg", ".jpeg"}};
constexpr Group kVideos = {{".mp4", ".avi"}};

// The system calls' results are deliberately not acted on; this keeps the
// compiler's unused-result check quiet without hiding that choice.
void ignore_result(long long) {}

[[noreturn]] void fail_to_open() {
  perror(kOpenFailedMessage);
  exit(kOpenFailedStatus);
}

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The companions a Mac leaves beside every file it copies.
bool is_stray(const char* name) { return name[0] == '.' && name[1] == '_'; }

void remove_entry(int folder, const char* name, unsigned char type);

void remove_folder(int parent, const char* name) {
  // O_NOFOLLOW: a link swapped in for the folder is removed, never entered.
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    DIR* folder = fdopendir(fd);
    if (folder == nullptr) {
      close(fd);
    } else {
      while (const dirent* entry = readdir(folder)) {
        if (!is_dot_or_dot_dot(entry->d_name)) remove_entry(fd, entry->d_name, entry->d_type);
      }
      closedir(folder);
    }
  }
  ignore_result(unlinkat(parent, name, AT_REMOVEDIR));
}

// As "rm -rf" does: links go themselves, folders with all they hold. Linux
// refuses to unlink a folder (EISDIR), which tells a folder apart where the
// file system gives no type.
void remove_entry(int folder, const char* name, unsigned char type) {
  if (type != DT_DIR) {
    if (unlinkat(folder, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  }
  remove_folder(folder, name);
}

// In the process rather than through the shell: a card copied from a Mac holds
// more companions than one command line can carry.
void remove_stray_entries(const char* directory) {
  DIR* card = opendir(directory);
  if (card == nullptr) return;
  while (const dirent* entry = readdir(card)) {
    if (is_stray(entry->d_name)) remove_entry(dirfd(card), entry->d_name, entry->d_type);
  }
  closedir(card);
}

// The file is not cut on opening: it is emptied only once the lock is held, so
// a reader holding the lock never sees it emptied, and overlapping runs cannot
// cut each other's output. An existing file keeps its owner and bits.
FILE* open_playtable() {
  const int fd = open(kPlaytablePath, O_WRONLY | O_CREAT, 0666);
  if (fd < 0) return nullptr;
  FILE* table = fdopen(fd, "w");
  if (table == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return table;
}

bool holds_tag_of(const char* name, const Group& group) {
  for (const char* tag : group.tags) {
    if (strcasestr(name, tag) != nullptr) return true;
  }
  return false;
}

// The directory entry's type where the file system gives it; otherwise, and
// for links, which count as what they point to, the status.
bool is_regular_file(int folder, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return true;
    case DT_LNK:
    case DT_UNKNOWN: {
      struct stat status;
      return fstatat(folder, entry.d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
    }
    default:
      return false;
  }
}

// The names of one group. They are kept one after the other in a single
// growing block, addressed by offsets until the block has stopped moving.
struct NameList {
  char* text = nullptr;
  size_t used = 0;
  size_t capacity = 0;
  size_t* offsets = nullptr;
  size_t count = 0;
  size_t slots = 0;
  char** sorted = nullptr;
};

// Doubles the block when `needed` does not fit; false when memory runs out.
template <typename T>
bool reserve(T*& block, size_t& capacity, size_t needed) {
  if (needed <= capacity) return true;
  size_t grown = capacity < 4096 ? 4096 : capacity * 2;
  while (grown < needed) grown *= 2;
  void* moved = realloc(block, grown * sizeof(T));
  if (moved == nullptr) return false;
  block = static_cast<T*>(moved);
  capacity = grown;
  return true;
}

bool add_name(NameList& list, const char* name) {
  const size_t size = strlen(name) + 1;
  if (!reserve(list.text, list.capacity, list.used + size) ||
      !reserve(list.offsets, list.slots, list.count + 1)) {
    return false;
  }
  memcpy(list.text + list.used, name, size);
  list.offsets[list.count++] = list.used;
  list.used += size;
  return true;
}

int compare_names(const void* left, const void* right) {
  return strcmp(*static_cast<char* const*>(left), *static_cast<char* const*>(right));
}

// Byte order, as strcmp gives it.
bool sort_names(NameList& list) {
  list.sorted = static_cast<char**>(malloc((list.count + 1) * sizeof(char*)));
  if (list.sorted == nullptr) return false;
  for (size_t i = 0; i < list.count; ++i) list.sorted[i] = list.text + list.offsets[i];
  qsort(list.sorted, list.count, sizeof(char*), compare_names);
  return true;
}

void write_names(FILE* table, const NameList& list) {
  for (size_t i = 0; i < list.count; ++i) {
    fputs(list.sorted[i], table);
    putc('\n', table);
  }
}

void release_list(NameList& list) {
  free(list.text);
  free(list.offsets);
  free(list.sorted);
}

// One read of the card sorts its playable files into the two groups; only
// tagged names cost a status query, and only where the type is not given.
// False when the folder could not be read to its end or memory ran out.
bool read_card(const char* directory, NameList& pictures, NameList& videos) {
  DIR* card = opendir(directory);
  if (card == nullptr) return false;
  bool complete = true;
  errno = 0;
  while (const dirent* entry = readdir(card)) {
    const bool picture = holds_tag_of(entry->d_name, kPictures);
    const bool video = holds_tag_of(entry->d_name, kVideos);
    if ((picture || video) && is_regular_file(dirfd(card), *entry)) {
      if (picture) complete = complete && add_name(pictures, entry->d_name);
      if (video) complete = complete && add_name(videos, entry->d_name);
    }
    errno = 0;
  }
  complete = complete && errno == 0;
  closedir(card);
  return complete;
}

// All or nothing: a card that cannot be read whole leaves the table empty
// rather than short of names.
void write_groups(FILE* table, const char* directory) {
  NameList pictures;
  NameList videos;
  if (read_card(directory, pictures, videos) && sort_names(pictures) && sort_names(videos)) {
    write_names(table, pictures);
    write_names(table, videos);
  }
  release_list(pictures);
  release_list(videos);
}

// directory: the card, already the working directory; null when the card
// could not be entered, which leaves an empty table and removes nothing.
//
// The card is read twice: the removal comes before the table is opened, so it
// happens even when the table cannot be, and the listing comes once the lock
// is held, so the run that holds it last lists the card as it is then.
void build_playtable(const char* directory) {
  if (directory != nullptr) remove_stray_entries(directory);

  FILE* table = open_playtable();
  if (table == nullptr) fail_to_open();
  const int fd = fileno(table);
  ignore_result(lockf(fd, F_LOCK, 0));
  ignore_result(ftruncate(fd, 0));
  ignore_result(lseek(fd, 0, SEEK_SET));

  if (directory != nullptr) write_groups(table, directory);

  ignore_result(fflush(table));
  ignore_result(lockf(fd, F_ULOCK, 0));
  ignore_result(fclose(table));
}

}  // namespace

int main() {
  // A card that cannot be entered is not worked on at all: its entries could
  // be listed but neither removed nor queried.
  const bool card_entered = chdir(kMediaFolder) == 0;
  build_playtable(card_entered ? kMediaFolder : nullptr);
  sync();
  return 0;
}
