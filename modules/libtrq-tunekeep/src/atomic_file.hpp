#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace libtrq::tunekeep {

/// Replaces the file at `path` with `contents` so that it always holds either the old or the
/// new text, even after a crash: the text goes to a temporary file in the same directory, is
/// flushed to disk and renamed over the old file. A symbolic link at `path` is followed, so the
/// file it points to is replaced and the link stays. An existing file's permission bits are kept.
/// Throws std::filesystem::filesystem_error naming the path and the reason on any failure; the
/// old file is then unchanged and no temporary file is left. Temporary files are named
/// ".<file name of path>.<pid>.<n>.tmp"; those that writers killed mid-replace left behind are
/// removed after a successful replace once they are ten minutes old and their writer is gone.
void replaceFileAtomically(const std::filesystem::path& path, std::string_view contents);

/// How long WriterLock waits for another writer; a store takes milliseconds.
inline constexpr std::chrono::milliseconds kWriterLockTimeout{30000};

/// Serialises the processes that read, change and replace the file at `path`: an exclusive
/// advisory lock (flock) on the directory that holds the file the bytes go to (the end of the
/// chain of links at `path`), held for the object's life and released by the kernel should the
/// process die. Writers that reach one file through links in different directories therefore
/// take turns. The directory is locked rather than a lock file beside the calibration file, so
/// no extra file appears in the user's directory. When the links cannot be followed or the
/// target's directory cannot be opened, the directory of `path` as given is locked, so that a
/// broken link still fails where it is read or written, with that step's error. Readers take no
/// lock: replaceFileAtomically swaps whole files. A waiting writer waits in the kernel's queue
/// (a blocking flock), so it gets the lock when it is let go instead of losing every race to a
/// writer that stores in a loop; it waits up to `timeout`. Throws
/// std::filesystem::filesystem_error naming the path when no directory can be opened or the
/// wait times out.
class WriterLock {
 public:
  explicit WriterLock(const std::filesystem::path& path,
                      std::chrono::milliseconds timeout = kWriterLockTimeout);
  ~WriterLock();
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  int fd_;
};

}  // namespace libtrq::tunekeep
