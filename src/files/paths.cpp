// File names: full-path expansion, the case-insensitive way from an upper-cased name to a real
// file, and the base/extension split on the file's own name.
#include "files/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "files/file.h"

namespace kv::files {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// Appends the components of `path` to `parts`, resolving "." and ".." as it goes.
void AddComponents(std::string_view path, std::vector<std::string>& parts) {
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && IsSeparator(path[i])) ++i;
    std::size_t start = i;
    while (i < path.size() && !IsSeparator(path[i])) ++i;
    std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // ".." of the root is the root
      continue;
    }
    parts.emplace_back(part);
  }
}

std::string_view LastComponent(std::string_view full) {
  std::size_t slash = full.find_last_of('/');
  return slash == std::string_view::npos ? full : full.substr(slash + 1);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// Directory listings kept from one lookup to the next.
//
// The names of a run share their directories, and their components mostly exist only in another
// case ("/TMP" is "/tmp"), so each lookup would read the same directories again. A kept listing
// is used only while its path still reaches the same directory with the same change time. Every
// entry created, erased or renamed in a directory gives it a new change time, so a lookup made
// after such a change (the run's own work file, backup and rename, or another program's) reads
// the directory anew. That holds only where the next change is sure to get another time than
// the one seen: a listing is kept only from a local file system that keeps times to the
// nanosecond, and only when the directory's last change came before the clock tick in which it
// was read (file times come from the coarse clock, which moves once a tick: two changes within
// one tick can get the very same time).
struct Listing {
  std::string dir;      // the path it was read under
  struct stat seen {};  // the directory as it was then
  std::string names;    // its entries but "." and "..", each after a byte holding its length
};

constexpr std::size_t kMaxListings = 16;
constexpr std::size_t kMaxListingBytes = 32 * 1024;  // larger directories are read every time

std::vector<Listing>& Listings() {
  static std::vector<Listing> listings;  // the oldest first
  return listings;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Unchanged(const struct stat& was, const struct stat& is) {
  return was.st_dev == is.st_dev && was.st_ino == is.st_ino && SameTime(was.st_ctim, is.st_ctim) &&
         SameTime(was.st_mtim, is.st_mtim) && was.st_size == is.st_size &&
         was.st_nlink == is.st_nlink;
}

// Whether every later change of the directory open on `fd`, whose state `st` was taken after the
// coarse clock showed `tick`, is sure to give it another change time.
bool LaterChangesShow(int fd, const struct stat& st, const timespec& tick) {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return false;
  switch (fs.f_type) {  // local, times to the nanosecond from this machine's clock
    case EXT4_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      break;
    default:
      return false;
  }
  if (st.st_ctim.tv_nsec == 0) return false;  // times to the second (ext4 with small inodes)
  // A later change gets a time from this tick on (or a finer one, never earlier).
  return st.st_ctim.tv_sec < tick.tv_sec ||
         (st.st_ctim.tv_sec == tick.tv_sec && st.st_ctim.tv_nsec < tick.tv_nsec);
}

// The kept listing of `dir`, when `dir` still reaches that directory, unchanged.
const Listing* KeptListing(const std::string& dir) {
  std::vector<Listing>& listings = Listings();
  auto it = std::find_if(listings.begin(), listings.end(),
                         [&](const Listing& l) { return l.dir == dir; });
  if (it == listings.end()) return nullptr;
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0 && Unchanged(it->seen, st)) return &*it;
  listings.erase(it);
  return nullptr;
}

void Keep(Listing listing) {
  std::vector<Listing>& listings = Listings();
  std::erase_if(listings, [&](const Listing& l) { return l.dir == listing.dir; });
  if (listings.size() == kMaxListings) listings.erase(listings.begin());
  listings.push_back(std::move(listing));
}

// Takes `name` into `best` when it matches `component` ignoring case and comes before it in byte
// order.
void Consider(std::string_view name, std::string_view component, std::string& best) {
  if (EqualIgnoringCase(name, component) && (best.empty() || name < best)) best = name;
}

// Reads directory `dir` for the entries that match `component` ignoring case: the first of them
// in byte order, empty when there is none. The listing is kept when later changes will show.
std::string ReadDirectory(const std::string& dir, std::string_view component) {
  timespec tick{};
  clock_gettime(CLOCK_REALTIME_COARSE, &tick);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  Listing listing;
  bool keep = fstat(fd, &listing.seen) == 0 && LaterChangesShow(fd, listing.seen, tick);
  std::string best;
  alignas(dirent64) char buffer[32768];
  for (;;) {
    ssize_t n = getdents64(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      keep = keep && n == 0;  // a listing cut off by an error is not kept
      break;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      Consider(name, component, best);
      if (!keep) continue;
      if (name.size() > 255 || listing.names.size() + 1 + name.size() > kMaxListingBytes) {
        keep = false;
        listing.names = std::string();
        continue;
      }
      listing.names += static_cast<char>(name.size());
      listing.names += name;
    }
  }
  close(fd);
  if (keep) {
    listing.dir = dir;
    Keep(std::move(listing));
  }
  return best;
}

// The entry of directory `dir` that `component` names: the exact spelling when it exists, else
// the first in byte order of those equal ignoring case; empty when there is none.
std::string FindEntry(const std::string& dir, std::string_view component) {
  struct stat st {};
  if (lstat(JoinPath(dir, component).c_str(), &st) == 0) return std::string(component);
  const Listing* listing = KeptListing(dir);
  if (listing == nullptr) return ReadDirectory(dir, component);
  std::string best;
  std::string_view names = listing->names;
  for (std::size_t at = 0; at < names.size();) {
    std::size_t size = static_cast<unsigned char>(names[at]);
    Consider(names.substr(at + 1, size), component, best);
    at += 1 + size;
  }
  return best;
}

}  // namespace

std::string FullPathName(std::string_view name) {
  std::vector<std::string> parts;
  if (name.empty() || !IsSeparator(name.front())) {
    std::vector<char> buffer(4096);
    if (getcwd(buffer.data(), buffer.size()) == nullptr) return {};
    AddComponents(buffer.data(), parts);
  }
  AddComponents(name, parts);
  std::string full;
  for (const std::string& part : parts) {
    full += '/';
    for (char c : part) full += Upper(c);
  }
  if (full.empty()) full += '/';
  return full;
}

std::string WithExtensionDot(std::string_view full) {
  std::string out(full);
  if (LastComponent(full).find('.') == std::string_view::npos) out += '.';
  return out;
}

std::string_view PathBase(std::string_view full) {
  std::size_t name_at = full.size() - LastComponent(full).size();
  std::size_t dot = full.find('.', name_at);
  return dot == std::string_view::npos ? full : full.substr(0, dot);
}

std::string_view PathExtension(std::string_view full) {
  std::size_t name_at = full.size() - LastComponent(full).size();
  std::size_t dot = full.find('.', name_at);
  return dot == std::string_view::npos ? full : full.substr(dot + 1);
}

std::string ResolvePath(std::string_view full) {
  std::vector<std::string> parts;
  AddComponents(full, parts);
  if (!parts.empty()) {
    std::string& last = parts.back();
    // "NAME." is DOS's way of writing NAME without an extension.
    if (last.size() > 1 && last.back() == '.' && last.find('.') == last.size() - 1) last.pop_back();
  }
  std::string real = "/";
  bool reachable = true;  // once a component is missing, the rest cannot exist either
  for (const std::string& part : parts) {
    std::string entry = reachable ? FindEntry(real, part) : std::string();
    if (entry.empty()) {
      reachable = false;
      entry = part;
    }
    real = JoinPath(real, entry);
  }
  return real;
}

std::string LinkTarget(std::string_view path) {
  std::string name(path);
  struct stat st {};
  if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  std::unique_ptr<char, decltype(&free)> real(realpath(name.c_str(), nullptr), &free);
  return real ? std::string(real.get()) : name;
}

bool SameFile(std::string_view a, std::string_view b) {
  struct stat sa {};
  struct stat sb {};
  if (stat(std::string(a).c_str(), &sa) != 0 || stat(std::string(b).c_str(), &sb) != 0) {
    return false;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsFileOf(int fd, std::string_view path) {
  struct stat sf {};
  struct stat sp {};
  if (fd < 0 || fstat(fd, &sf) != 0 || stat(std::string(path).c_str(), &sp) != 0) return false;
  return sf.st_dev == sp.st_dev && sf.st_ino == sp.st_ino;
}

int CopyPermissions(int from_fd, int to_fd) {
  struct stat st {};
  if (fstat(from_fd, &st) != 0) return DosErrorFromErrno(errno);
  if (fchmod(to_fd, st.st_mode & 07777) != 0) return DosErrorFromErrno(errno);
  return 0;
}

}  // namespace kv::files
