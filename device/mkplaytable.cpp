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
constexpr const char* kRemoveStrayEntries = "rm -rf ._*";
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

// By bare name, so it follows symbolic links and relies on the working
// directory being the card.
bool is_regular_file(const char* name) {
  struct stat status;
  return stat(name, &status) == 0 && S_ISREG(status.st_mode);
}

// The status is queried afresh in each pass, so an entry gone since the scan
// is skipped rather than listed.
void write_group(FILE* table, dirent* const* entries, int count, const Group& group) {
  for (int i = 0; i < count; ++i) {
    const char* name = entries[i]->d_name;
    if (holds_tag_of(name, group) && is_regular_file(name)) fprintf(table, "%s\n", name);
  }
}

void release_list(dirent** entries, int count) {
  for (int i = 0; i < count; ++i) free(entries[i]);
  free(entries);
}

// directory: the card, already the working directory; null when the card
// could not be entered, which leaves an empty table and removes nothing.
void build_playtable(const char* directory) {
  if (directory != nullptr) ignore_result(system(kRemoveStrayEntries));

  FILE* table = open_playtable();
  if (table == nullptr) fail_to_open();
  const int fd = fileno(table);
  ignore_result(lockf(fd, F_LOCK, 0));
  ignore_result(ftruncate(fd, 0));
  ignore_result(lseek(fd, 0, SEEK_SET));

  dirent** entries = nullptr;
  const int count = directory != nullptr ? scandir(directory, &entries, nullptr, alphasort) : -1;
  if (count > 0) {
    write_group(table, entries, count, kPictures);
    write_group(table, entries, count, kVideos);
    release_list(entries, count);
  } else if (count == 0) {
    free(entries);
  }

  ignore_result(fflush(table));
  ignore_result(lockf(fd, F_ULOCK, 0));
  ignore_result(fclose(table));
}

}  // namespace

int main() {
  // The removal and the status queries act on bare names in the working
  // directory, so a card that cannot be entered must not be worked on at all.
  const bool card_entered = chdir(kMediaFolder) == 0;
  build_playtable(card_entered ? kMediaFolder : nullptr);
  sync();
  return 0;
}
