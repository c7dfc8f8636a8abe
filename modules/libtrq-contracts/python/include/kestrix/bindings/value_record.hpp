#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kestrix/bindings/type_hints.hpp"

/// Python value conventions for the plain native records of every binding module: an
/// evaluable __repr__, value equality, copy.copy / copy.deepcopy, pickling and a keyword-only
/// constructor, all derived from one list of the record's fields so that they cannot drift
/// apart.
namespace kestrix::bindings {

namespace py = pybind11;

/// The shortest decimal that reads back as the same float32, in C++ spelling ("0", "0.5",
/// "3.1415927", "1e-45", "3.4028235e+38", "-0.0", "nan", "inf", "-inf"). Python reads it back
/// through a double and then narrows to float32; where that double rounding would land on the
/// neighbouring float32, nine significant digits are given instead, which always read back.
inline std::string shortestFloat32Text(float value) {
  if (std::isnan(value)) {
    return "nan";  // as Python spells every NaN; the sign and payload of a NaN do not read back
  }
  if (value == 0.0F) {
    return std::signbit(value) ? "-0.0" : "0";  // "-0" would read back as the integer 0
  }
  char digits[64];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  if (std::isfinite(value) && static_cast<float>(std::strtod(std::string(digits, end).c_str(), nullptr)) != value) {
    end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 9).ptr;
  }
  return std::string(digits, end);
}

/// The shortest decimal that reads back as the same float32, spelled as Python spells a
/// float ("0.03", "18.0", "1e-05", "inf"), so a repr shows 0.03 and not 0.029999999329447746.
inline std::string float32Text(float value) {
  return py::repr(py::float_(std::strtod(shortestFloat32Text(value).c_str(), nullptr))).cast<std::string>();
}

/// shortestFloat32Text as a field's own text, for records whose reprs spell whole numbers
/// without a decimal point.
inline std::string compactFloat32Text(const float& value) { return shortestFloat32Text(value); }

/// A record's pickled state, a tuple of its field values, as __getstate__ and __setstate__ show it.
using RecordState = py::typing::Tuple<py::object, py::ellipsis>;

/// The memo argument of __deepcopy__.
using DeepcopyMemo = py::typing::Dict<int, py::object>;

/// __eq__ of a record compared by its state: NotImplemented for an operand of another type, so
/// that Python goes on as for any value class (the other operand's __eq__, then identity).
template <class Record, class StateOf>
ComparisonResult compareRecords(const Record& record, const AnyObject& other, StateOf state_of) {
  if (!py::isinstance<Record>(other)) {
    return py::reinterpret_borrow<ComparisonResult>(py::handle(Py_NotImplemented));
  }
  const bool equal = state_of(record).equal(state_of(other.cast<const Record&>()));
  return py::reinterpret_borrow<ComparisonResult>(py::handle(equal ? Py_True : Py_False));
}

template <class Value>
std::string valueText(const Value& value);

/// A fixed row of float32 values as a Python list.
template <std::size_t N>
std::string valueText(const std::array<float, N>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) {
      text += ", ";
    }
    text += float32Text(values[i]);
  }
  return text + "]";
}

/// Python source text of one field value: registered enumerations as "Kind.NAME", float32 by
/// float32Text, everything else by its Python repr.
template <class Value>
std::string valueText(const Value& value) {
  if constexpr (std::is_same_v<Value, float>) {
    return float32Text(value);
  } else if constexpr (std::is_enum_v<Value>) {
    return py::str(py::cast(value)).template cast<std::string>();
  } else {
    return py::repr(py::cast(value)).template cast<std::string>();
  }
}

/// One public field of a record: its Python name, the member, and optionally its own text
/// (for example a kind byte shown by the name of its constant).
template <class Record, class Member>
struct Field {
  const char* name;
  Member Record::*member;
  std::string (*text)(const Member&) = nullptr;

  std::string textOf(const Record& record) const { return text ? text(record.*member) : valueText(record.*member); }
};

template <class Record, class Member>
Field<Record, Member> field(const char* name, Member Record::*member, std::string (*text)(const Member&) = nullptr) {
  return {name, member, text};
}

/// The fields of a record in constructor order, and the protocols built from them.
template <class Record, class... Members>
class RecordFields {
 public:
  RecordFields(const char* type_name, Field<Record, Members>... fields) : type_name_(type_name), fields_(fields...) {}

  /// "Type(a=1.0, b='x')": evaluable where every field's text is.
  std::string repr(const Record& record) const {
    std::string text = type_name_ + "(";
    const char* separator = "";
    std::apply(
        [&](const auto&... f) { ((text += separator, text += f.name, text += '=', text += f.textOf(record), separator = ", "), ...); },
        fields_);
    return text + ")";
  }

  /// The field values as Python objects, in field order (the pickled state).
  py::tuple state(const Record& record) const {
    return std::apply([&](const auto&... f) { return py::make_tuple(record.*(f.member)...); }, fields_);
  }

  Record fromState(const py::tuple& state) const {
    if (state.size() != sizeof...(Members)) {
      throw py::value_error(type_name_ + ": pickled state has " + std::to_string(state.size()) + " values, expected " +
                            std::to_string(sizeof...(Members)));
    }
    Record record{};
    assignFromState(record, state, std::index_sequence_for<Members...>{});
    return record;
  }

  /// __repr__ from the field list.
  template <class Class>
  void defineRepr(Class& cls) const {
    cls.def("__repr__", [fields = *this](const Record& record) { return fields.repr(record); });
  }

  /// __eq__ by field values (which also makes the mutable record unhashable, as Python's own
  /// value classes are), __copy__, __deepcopy__ and pickling.
  template <class Class>
  void defineValueSemantics(Class& cls) const {
    const auto state_of = [fields = *this](const Record& record) { return fields.state(record); };
    cls.def(
           "__eq__",
           [state_of](const Record& record, const AnyObject& other) { return compareRecords(record, other, state_of); },
           py::arg("other"))
        .def("__copy__", [](const Record& record) { return Record(record); })
        .def("__deepcopy__", [](const Record& record, const DeepcopyMemo&) { return Record(record); }, py::arg("memo"))
        .def(py::pickle([state_of](const Record& record) -> RecordState { return state_of(record); },
                        [fields = *this](const RecordState& state) { return fields.fromState(state); }));
  }

  /// Type(*, field=default, ...): every field by keyword, each defaulting to the value of a
  /// default-constructed record. Keyword-only, so positional calls keep failing as before.
  /// Define it as the only constructor (Type() included): pybind11 tries conversions such as
  /// numpy.float32 -> float for keyword-only arguments only when the function has no overloads.
  template <class Class>
  void defineKeywordConstructor(Class& cls) const {
    defineKeywordConstructor(cls, std::index_sequence_for<Members...>{}, [](const Record&) {});
  }

  /// The keyword constructor of a record with rules: `check(record)` runs on the new record and
  /// throws (std::invalid_argument becomes ValueError) to refuse it.
  template <class Class, class Check>
  void defineCheckedKeywordConstructor(Class& cls, Check check) const {
    defineKeywordConstructor(cls, std::index_sequence_for<Members...>{}, check);
  }

 private:
  template <std::size_t... I>
  void assignFromState(Record& record, const py::tuple& state, std::index_sequence<I...>) const {
    ((record.*(std::get<I>(fields_).member) = state[I].template cast<Members>()), ...);
  }

  template <class Class, std::size_t... I, class Check>
  void defineKeywordConstructor(Class& cls, std::index_sequence<I...>, Check check) const {
    const Record defaults{};
    cls.def(py::init([fields = fields_, check](Members... values) {
              Record record{};
              ((record.*(std::get<I>(fields).member) = std::move(values)), ...);
              check(record);
              return record;
            }),
            py::kw_only(),
            py::arg_v(std::get<I>(fields_).name, defaults.*(std::get<I>(fields_).member),
                      std::get<I>(fields_).textOf(defaults).c_str())...);
  }

  std::string type_name_;
  std::tuple<Field<Record, Members>...> fields_;
};

}  // namespace kestrix::bindings
