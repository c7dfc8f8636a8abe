/*
 * Turns the compiler's source path into the short tag of the source column. displayPath converts
 * backslashes and, for absolute paths only, strips the repository root, which is found once by
 * walking up from the working directory. appendSourceTag then picks one of three forms. Below
 * "libtrq/", every directory becomes its initial. Below a "libtrq-" module, only the module's
 * initial is kept before the base name. Any other path has each directory abbreviated.
 */
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <mutex>

#include "log_flags.hpp"

namespace logging {
namespace {

constexpr std::string_view kSeparators = "/\\";

bool isSeparator(char c) { return c == '/' || c == '\\'; }

void append(spdlog::memory_buf_t& dest, std::string_view text) { dest.append(text.data(), text.data() + text.size()); }

/// Text after "libtrq/": directories abbreviated to their first letter, the file name whole.
void appendBelowLibraryMarker(std::string_view rest, spdlog::memory_buf_t& dest) {
  // Empty pieces from doubled separators are skipped, and only a piece reaching the end is written
  // whole, so "threads/posix/mutex.hpp" becomes "t.p.mutex.hpp". A rest ending in a separator
  // yields initials only.
  bool first_piece = true;
  std::size_t begin = 0;
  while (begin < rest.size()) {
    const std::size_t end = std::min(rest.find_first_of(kSeparators, begin), rest.size());
    if (end > begin) {
      if (!first_piece) {
        dest.push_back('.');
      }
      const bool is_file_name = end == rest.size();
      append(dest, is_file_name ? rest.substr(begin) : rest.substr(begin, 1));
      first_piece = false;
    }
    begin = end + 1;
  }
}

/// Every directory component (other than "" and ".") as its first letter and a dot, then the
/// file name.
void appendGeneralTag(std::string_view path, spdlog::memory_buf_t& dest) {
  // "./src/util/x.cpp" gives "s.u.x.cpp". A leading '/' makes an empty first component, which is
  // skipped like ".".
  const std::size_t last_separator = path.find_last_of(kSeparators);
  if (last_separator == std::string_view::npos) {
    append(dest, path);
    return;
  }
  std::size_t begin = 0;
  // Each component here ends at a separator no later than last_separator, so find_first_of finds
  // one on every pass.
  while (begin <= last_separator) {
    const std::size_t end = path.find_first_of(kSeparators, begin);
    const std::string_view component = path.substr(begin, end - begin);
    if (!component.empty() && component != ".") {
      dest.push_back(component.front());
      dest.push_back('.');
    }
    begin = end + 1;
  }
  append(dest, path.substr(last_separator + 1));
}

std::string_view baseName(std::string_view path) {
  const std::size_t last_separator = path.find_last_of(kSeparators);
  return last_separator == std::string_view::npos ? path : path.substr(last_separator + 1);
}

const std::optional<std::string>& repositoryRoot() {
  // Found once per copy of the library, and initialised safely across threads as a function
  // static. Later changes of the working directory are not seen.
  static const std::optional<std::string> root = findRepositoryRoot();
  return root;
}

}  // namespace

namespace detail {

void appendSourceTag(std::string_view display_path, spdlog::memory_buf_t& dest) {
  constexpr std::string_view kLibraryDir = "libtrq/";
  constexpr std::string_view kModuleDir = "libtrq-";
  if (const std::size_t at = display_path.find(kLibraryDir); at != std::string_view::npos) {
    appendBelowLibraryMarker(display_path.substr(at + kLibraryDir.size()), dest);
    return;
  }
  if (const std::size_t at = display_path.find(kModuleDir); at != std::string_view::npos) {
    const std::size_t initial = at + kModuleDir.size();
    // A separator right after "libtrq-" falls through to the general tag. For example,
    // "modules/libtrq-logging/src/logger.cpp" becomes "l.logger.cpp", while a path that also holds
    // "libtrq/" has already taken the first branch.
    if (initial < display_path.size() && !isSeparator(display_path[initial])) {
      dest.push_back(display_path[initial]);
      dest.push_back('.');
      append(dest, baseName(display_path));
      return;
    }
  }
  appendGeneralTag(display_path, dest);
}

std::string displayPathUnder(const char* source_path, const std::optional<std::string>& root) {
  std::string path = source_path == nullptr ? std::string() : std::string(source_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  // Relative paths, and any path when the root is missing or empty, are returned just converted.
  if (path.empty() || path.front() != '/' || !root || root->empty()) {
    return path;
  }
  // Requiring '/' after the root keeps "/repo" from stripping "/repo2/a.cpp". With root "/repo",
  // "/repo/a.cpp" gives "a.cpp" and "/repo" itself gives ".".
  if (path.size() > root->size() && path.starts_with(*root) && path[root->size()] == '/') {
    return path.substr(root->size() + 1);
  }
  return path == *root ? std::string(".") : path;
}

}  // namespace detail

void shortenSourcePath(const char* source_path, spdlog::memory_buf_t& dest) {
  detail::appendSourceTag(displayPath(source_path), dest);
}

std::string displayPath(const char* source_path) {
  // The root is only needed for absolute paths; looking it up earlier would touch the
  // filesystem for nothing.
  if (source_path == nullptr || (source_path[0] != '/' && source_path[0] != '\\')) {
    return detail::displayPathUnder(source_path, std::nullopt);
  }
  return detail::displayPathUnder(source_path, repositoryRoot());
}

std::optional<std::string> findRepositoryRoot() {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path directory = fs::current_path(error);
  if (error) {
    return std::nullopt;
  }
  // Normalising first lets parent_path climb one real directory per step.
  directory = directory.lexically_normal();
  while (!directory.empty()) {
    // Any entry named .git counts, file or directory. An error from exists reads as absent, and
    // the walk goes on.
    if (fs::exists(directory / ".git", error)) {
      std::string root = directory.string();
      std::replace(root.begin(), root.end(), '\\', '/');
      return root;
    }
    // The root's parent is itself, so the walk must stop here.
    if (directory == directory.root_path()) {
      return std::nullopt;
    }
    directory = directory.parent_path();
  }
  return std::nullopt;
}

}  // namespace logging
