/* The floor of an update run: what any program that rewrites a dictionary must do at least, and
   nothing else. It reads the dictionary and the change file with read() in 1 MiB pieces, writes
   a work file of the output's size in 1 MiB pieces, fsyncs it, links the dictionary to its
   backup name, renames the work file into place and fsyncs the directory. The bytes written are
   the last piece read, over and over: what they are costs nothing.

   Usage: floor DICT CHANGE SIZE   (in the dictionary's directory; DICT "-": no dictionary yet,
   as when one is created; the work file is NAME.$$$ and the backup NAME.BAK, both left to the
   caller to remove before the next run) */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kPiece = 1 << 20 };
static char piece[kPiece];

static void fail(const char* what, const char* name) {
  fprintf(stderr, "floor: %s %s: %s\n", what, name, strerror(errno));
  exit(1);
}

static void read_all(const char* name) {
  int fd = open(name, O_RDONLY);
  if (fd < 0) fail("open", name);
  for (;;) {
    ssize_t got = read(fd, piece, kPiece);
    if (got < 0) fail("read", name);
    if (got == 0) break;
  }
  close(fd);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: floor DICT CHANGE SIZE\n");
    return 2;
  }
  const char* dict = argv[1];
  const int have_dict = strcmp(dict, "-") != 0;
  const char* target = have_dict ? dict : "KV_MAIN.DIC";
  long long size = atoll(argv[3]);
  /* As the program names them: the dictionary's name with its extension replaced. */
  char work[4096], backup[4096];
  const char* dot = strrchr(target, '.');
  const int base = dot ? (int)(dot - target) : (int)strlen(target);
  snprintf(work, sizeof work, "%.*s.$$$", base, target);
  snprintf(backup, sizeof backup, "%.*s.BAK", base, target);

  if (have_dict) read_all(dict);
  read_all(argv[2]);

  int out = open(work, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) fail("create", work);
  while (size > 0) {
    size_t n = size < kPiece ? (size_t)size : kPiece;
    if (write(out, piece, n) != (ssize_t)n) fail("write", work);
    size -= (long long)n;
  }
  if (fsync(out) != 0) fail("fsync", work);
  if (close(out) != 0) fail("close", work);
  if (have_dict && link(dict, backup) != 0) fail("link", backup);
  if (rename(work, target) != 0) fail("rename", work);
  int dir = open(".", O_RDONLY | O_DIRECTORY);
  if (dir < 0 || fsync(dir) != 0) fail("fsync", ".");
  close(dir);
  return 0;
}
