#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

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

// Opens a new file beside `target`; O_EXCL keeps concurrent writers off each other's files and
// the creation mode lets the umask apply as for any new file.
int createTemporaryBeside(const fs::path& target, fs::path& temporary) {
  static std::atomic<unsigned> counter{0};
  std::string stem = ".";
  stem += target.filename().string();
  stem += '.';
  stem += std::to_string(::getpid());
  for (;;) {
    temporary = target.parent_path() / (stem + "." + std::to_string(counter++) + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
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

}  // namespace

void replaceFileAtomically(const fs::path& path, std::string_view contents) {
  const fs::path target = followLinks(path);
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");

  fs::path temporary;
  int fd = createTemporaryBeside(directory / target.filename(), temporary);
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

  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0) {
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
}

}  // namespace libtrq::tunekeep
