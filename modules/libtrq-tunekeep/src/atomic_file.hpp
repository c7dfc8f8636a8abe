#pragma once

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

}  // namespace libtrq::tunekeep
