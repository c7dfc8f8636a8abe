#include "bindings.hpp"

PYBIND11_MODULE(tunekeep, m) {
  m.doc() = "Python bindings for libtrq-tunekeep";
  // The type first: the functions' signatures name it.
  libtrq::tunekeep::python::defineCalibrationType(m);
  libtrq::tunekeep::python::defineStoreFunctions(m);
}
