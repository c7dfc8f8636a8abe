#pragma once

// Calls a Python override from a trampoline of a subclassable stand-in and converts its result.
// pybind11's own override macros report a result of the wrong type as "Unable to cast ... to C++
// type '?'", or (for None) as a failed call of whatever method led there, which blames the
// caller; these say which override returned what, and what was expected.

#include <pybind11/pybind11.h>

#include <string>
#include <type_traits>
#include <utility>

namespace kestrix::bindings {

/// Where a trampoline method leads: the C++ base class ("OdometryBridge"), the Python method
/// name ("read_odometry") and the Python name of the result type ("OdometrySnapshot").
struct OverrideName {
  const char* base;
  const char* method;
  const char* expected_result;
};

[[noreturn]] inline void throwWrongResultType(const OverrideName& name, const pybind11::handle& result) {
  throw pybind11::type_error(std::string(name.base) + "." + name.method + "() returned " +
                             Py_TYPE(result.ptr())->tp_name + ", expected " + name.expected_result);
}

/// Calls the Python override `name.method` of `self` with the interpreter lock held, and
/// converts its result to `Result`. A missing override fails as pybind11's pure-virtual call
/// does; a result that does not convert raises TypeError naming override, type and expectation.
template <typename Result, typename Base, typename... Args>
Result callPureOverride(const Base* self, const OverrideName& name, Args&&... args) {
  const pybind11::gil_scoped_acquire gil;
  const pybind11::function override = pybind11::get_override(self, name.method);
  if (!override) {
    pybind11::pybind11_fail(std::string("Tried to call pure virtual function \"") + name.base + "::" +
                            name.method + "\"");
  }
  pybind11::object result = override(std::forward<Args>(args)...);
  if constexpr (!std::is_void_v<Result>) {
    try {
      return result.cast<Result>();
    } catch (const pybind11::cast_error&) {
    } catch (const pybind11::reference_cast_error&) {
      // None reaching a class type: pybind11's dispatcher would take this for an overload
      // mismatch of the calling method.
    }
    throwWrongResultType(name, result);
  }
}

}  // namespace kestrix::bindings
