// Test-only window on one copy of the logging facility. Built twice under two names so a
// test can load two independent copies into one process.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "libtrq/logging/logging.hpp"

namespace py = pybind11;

namespace {

/// Counts how often it is formatted, to show that suppressed records are never formatted.
struct Counted {};
int formatted_count = 0;

}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(Counted, fmt::format_context& context) const {
    ++formatted_count;
    return fmt::formatter<std::string_view>::format("counted", context);
  }
};

PYBIND11_MODULE(LOG_PROBE_NAME, m) {
  m.def(
      "should_log",
      [](int level, const std::string& file) { return logging::shouldLog(logging::LogLevel(level), file.c_str()); },
      py::arg("level"), py::arg("source_file"), py::call_guard<py::gil_scoped_release>(),
      "Releases the interpreter lock, so several threads can make their first call at once.");
  m.def("log", [](int level, const char* file, std::string_view message) {
        logging::log(logging::LogLevel(level), file, message);
      },
      py::arg("level"), py::arg("source_file"), py::arg("message"));
  m.def("log_counted",
        [](int level, const char* file, int value) {
          logging::logFormatted(logging::LogLevel(level), file, "{} value={}", Counted{}, value);
          return formatted_count;
        },
        py::arg("level"), py::arg("source_file"), py::arg("value"),
        "Writes '<counted> value=<value>' through logFormatted; returns how often Counted was formatted.");
  m.def("set_file_threshold", [](std::string_view name, int level) {
    logging::setFileThreshold(name, logging::LogLevel(level));
  });
  m.def("add_fragment_threshold", [](std::string_view fragment, int level) {
    logging::addFragmentThreshold(fragment, logging::LogLevel(level));
  });
}
