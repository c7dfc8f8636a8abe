#include "atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <charconv>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace libtrq::tunekeep {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void throwWriteError(const char* step, const fs::path& path, int error) {
  throw fs::filesystem_error(std::string("cannot write file (") + step + ")", path,
                             std::error_code(error, std::generic_category()));
}

// Where the bytes really go: the end of a chain of symbolic links (in-place writes used to
// follow links, so replacing must not turn a link into a regular file).
fs::path followLinks(fs::path path) {
  constexpr int kMaxLinkDepth = 40;
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    std::error_code error;
    if (!fs::is_symlink(path, error)) {
      return path;
    }
    const fs::path target = fs::read_symlink(path, error);
    if (error) {
      throwWriteError("read_symlink", path, error.value());
    }
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  throwWriteError("read_symlink", path, ELOOP);
}

// Temporary files are named ".<name>.<pid>.<n>.tmp" after the file name the caller gave, never
// after a link target, so nothing outside decides what the name looks like.
std::string temporaryPrefix(const fs::path& path) {
  std::string prefix = ".";
  prefix += path.filename().string();
  prefix += '.';
  return prefix;
}

constexpr std::string_view kTemporarySuffix = ".tmp";

// Opens a new file in `directory`; O_EXCL keeps concurrent writers off each other's files and
// never follows a link planted at the name. `mode` is the replaced file's, so the text is never
// more exposed than before; the umask still applies to it.
int createTemporary(const fs::path& directory, const std::string& prefix, mode_t mode,
                    fs::path& temporary) {
  static std::atomic<unsigned> counter{0};
  const std::string stem = prefix + std::to_string(::getpid()) + ".";
  for (;;) {
    temporary = directory / (stem + std::to_string(counter++) + std::string(kTemporarySuffix));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
}

bool isDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The writer's pid when `name` is one of our temporary names, else 0.
pid_t temporaryWriter(std::string_view name, const std::string& prefix) {
  if (name.size() <= prefix.size() + kTemporarySuffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(kTemporarySuffix)) {
    return 0;
  }
  name.remove_prefix(prefix.size());
  name.remove_suffix(kTemporarySuffix.size());
  const std::size_t dot = name.find('.');
  pid_t pid = 0;
  if (dot == std::string_view::npos || !isDigits(name.substr(0, dot)) ||
      !isDigits(name.substr(dot + 1)) ||
      std::from_chars(name.data(), name.data() + dot, pid).ec != std::errc()) {
    return 0;
  }
  return pid;
}

// A writer killed between creating and renaming its temporary file leaves it behind. Such files
// are removed once their writer is gone; the age limit also spares writers whose pid this
// process cannot see (another pid namespace sharing the directory). Best effort: never fails.
void removeStaleTemporaries(const fs::path& directory, const std::string& prefix) {
  constexpr std::time_t kMinimumAgeSec = 10 * 60;
  const std::time_t now = std::time(nullptr);
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    const pid_t writer = temporaryWriter(it->path().filename().native(), prefix);
    struct stat info {};
    if (writer <= 0 || ::lstat(it->path().c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode) || now - info.st_mtime < kMinimumAgeSec ||
        ::kill(writer, 0) == 0 || errno != ESRCH) {
      continue;
    }
    ::unlink(it->path().c_str());
  }
}

bool writeAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Makes the rename itself durable. Filesystems that cannot sync a directory say EINVAL.
void syncDirectory(const fs::path& directory, const fs::path& target) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  const int error = errno;
  ::close(fd);
  if (!synced) {
    throwWriteError("fsync directory", target, error);
  }
}

fs::path directoryOf(const fs::path& target) {
  return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

// Closes `fd` and says false, leaving errno as it was.
bool closeKeepingErrno(int fd) {
  const int error = errno;
  ::close(fd);
  errno = error;
  return false;
}

// Tries the lock every few milliseconds up to `timeout`; true once it is held, else false with
// errno set (EWOULDBLOCK when the time ran out).
bool pollLock(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::microseconds(200);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
  return true;
}

int openDirectoryOf(const fs::path& file) {
  return ::open(directoryOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::optional<fs::path> linkTarget(const fs::path& path) {
  try {
    return followLinks(path);
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
}

// The directory of the file the bytes go to, so that writers reaching one file through links in
// different directories take one lock. When the links cannot be followed or that directory cannot
// be opened, the directory of `path` as given is locked instead, and the store fails where it
// reads or writes, with that step's error.
int openLockDirectory(const fs::path& path) {
  const std::optional<fs::path> target = linkTarget(path);
  int fd = target ? openDirectoryOf(*target) : -1;
  if (fd < 0) {
    fd = openDirectoryOf(path);
  }
  if (fd < 0) {
    throwWriteError("lock", path, errno);
  }
  return fd;
}

// One blocked flock call and what came of it. The caller may stop waiting first: the thread then
// owns the descriptor and closes it as soon as flock returns, which lets the lock go again.
struct BlockedLock {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  int error = 0;
};

// Waits in the kernel's queue for the lock on `fd`, up to `timeout`; true once it is held, else
// false with errno set (EWOULDBLOCK when the time ran out) and `fd` closed, now or by the
// waiting thread once it gets the lock. A writer polling with pauses loses nearly every race to
// one that stores in a loop; a blocked flock is woken as the lock is let go. flock cannot time
// out, so the blocked call runs on its own thread; without a thread to spare, the lock is polled.
bool waitBlocked(int fd, std::chrono::milliseconds timeout) {
  const auto wait = std::make_shared<BlockedLock>();
  try {
    std::thread([wait, fd] {
      int error = 0;
      while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
          error = errno;
          break;
        }
      }
      const std::lock_guard lock(wait->mutex);
      wait->done = true;
      wait->error = error;
      if (wait->abandoned) {
        ::close(fd);
      }
      wait->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return pollLock(fd, timeout) || closeKeepingErrno(fd);
  }
  std::unique_lock lock(wait->mutex);
  if (!wait->finished.wait_for(lock, timeout, [&] { return wait->done; })) {
    wait->abandoned = true;
    errno = EWOULDBLOCK;
    return false;
  }
  errno = wait->error;
  return wait->error == 0 || closeKeepingErrno(fd);
}

}  // namespace

WriterLock::WriterLock(const fs::path& path, std::chrono::milliseconds timeout)
    : fd_(openLockDirectory(path)) {
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 || waitBlocked(fd_, timeout)) {
    return;
  }
  const int error = errno;
  const std::string step = error == EWOULDBLOCK
                               ? "lock held by another writer for " + std::to_string(timeout.count()) + " ms"
                               : "lock";
  throwWriteError(step.c_str(), path, error);
}

WriterLock::~WriterLock() { ::close(fd_); }

void replaceFileAtomically(const fs::path& path, std::string_view contents) {
  const fs::path target = followLinks(path);
  const fs::path directory = directoryOf(target);
  const std::string prefix = temporaryPrefix(path);

  struct stat existing {};
  const bool replacing = ::stat(target.c_str(), &existing) == 0;
  fs::path temporary;
  int fd = createTemporary(directory, prefix, replacing ? existing.st_mode & 0777 : 0666,
                           temporary);
  if (fd < 0) {
    throwWriteError("create temporary file", target, errno);
  }
  const auto abandon = [&](const char* step, int error) {
    if (fd >= 0) {
      ::close(fd);
    }
    ::unlink(temporary.c_str());
    throwWriteError(step, target, error);
  };

  // The umask may have narrowed the bits given at creation; restore them exactly.
  if (replacing && ::fchmod(fd, existing.st_mode & 07777) != 0) {
    abandon("fchmod", errno);
  }
  if (!writeAll(fd, contents)) {
    abandon("write", errno);
  }
  if (::fsync(fd) != 0) {
    abandon("fsync", errno);
  }
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) {
    abandon("close", errno);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    abandon("rename", errno);
  }
  syncDirectory(directory, target);
  removeStaleTemporaries(directory, prefix);
}

}  // namespace libtrq::tunekeep
