#pragma once

#include <pybind11/pybind11.h>

/// Python objects that a binding takes or returns as they are, each with the type hint its
/// signature shows. The stubs of the modules are generated from these signatures, so a
/// parameter that takes "anything a comparison may be given" reads `object` there rather than
/// `typing.Any`, which would switch a type checker's checks off.
namespace kestrix::bindings {

namespace py = pybind11;

/// Any Python object; the signature shows `object`.
class AnyObject : public py::object {
 public:
  PYBIND11_OBJECT_DEFAULT(AnyObject, object, PyObject_Type)
};

/// Anything numpy.asarray takes; the signature shows `numpy.typing.ArrayLike`.
class ArrayLike : public py::object {
 public:
  PYBIND11_OBJECT_DEFAULT(ArrayLike, object, PyObject_Type)
};

/// The result of a rich comparison: a bool, or NotImplemented for an operand of another type
/// (so Python tries the other operand, then identity); the signature shows `bool`, as the
/// comparison protocol is written everywhere.
class ComparisonResult : public py::object {
 public:
  PYBIND11_OBJECT_DEFAULT(ComparisonResult, object, PyObject_Type)
};

}  // namespace kestrix::bindings

namespace pybind11::detail {

template <>
struct handle_type_name<kestrix::bindings::AnyObject> {
  static constexpr auto name = const_name("object");
};

template <>
struct handle_type_name<kestrix::bindings::ArrayLike> {
  static constexpr auto name = const_name("numpy.typing.ArrayLike");
};

template <>
struct handle_type_name<kestrix::bindings::ComparisonResult> {
  static constexpr auto name = const_name("bool");
};

}  // namespace pybind11::detail
