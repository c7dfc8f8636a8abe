#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

/// Python objects that a binding takes or returns as they are, each with the type hint its
/// signature shows. The stubs of the modules are generated from these signatures, so a
/// parameter that takes "anything a comparison may be given" reads `object` there rather than
/// `typing.Any`, which would switch a type checker's checks off.
namespace kestrix::bindings {

namespace py = pybind11;

/// The text of a type hint, as a template argument.
template <std::size_t N>
struct HintText {
  char text[N];
  constexpr HintText(const char (&hint)[N]) {  // NOLINT(google-explicit-constructor): written as a literal
    for (std::size_t i = 0; i < N; ++i) {
      text[i] = hint[i];
    }
  }
};

/// A Python object taken or returned as it is (the binding checks it itself, so that a bad
/// value gets the binding's own message), whose signature shows `Hint`.
template <HintText Hint>
class Hinted : public py::object {
 public:
  PYBIND11_OBJECT_DEFAULT(Hinted, object, PyObject_Type)
};

/// Any Python object; the signature shows `object`.
using AnyObject = Hinted<"object">;

/// Anything numpy.asarray takes; the signature shows `numpy.typing.ArrayLike`.
using ArrayLike = Hinted<"numpy.typing.ArrayLike">;

/// A number of seconds or another real number the binding converts itself; the signature shows
/// what a float parameter shows.
using RealNumber = Hinted<"typing.SupportsFloat | typing.SupportsIndex">;

/// The result of a rich comparison: a bool, or NotImplemented for an operand of another type
/// (so Python tries the other operand, then identity); the signature shows `bool`, as the
/// comparison protocol is written everywhere.
using ComparisonResult = Hinted<"bool">;

/// The three arguments of a context manager's __exit__, as the protocol passes them.
using ExitType = Hinted<"type[BaseException] | None">;
using ExitValue = Hinted<"BaseException | None">;
using ExitTraceback = Hinted<"types.TracebackType | None">;

}  // namespace kestrix::bindings

namespace pybind11::detail {

template <kestrix::bindings::HintText Hint>
struct handle_type_name<kestrix::bindings::Hinted<Hint>> {
  static constexpr auto name = const_name(Hint.text);
};

}  // namespace pybind11::detail
