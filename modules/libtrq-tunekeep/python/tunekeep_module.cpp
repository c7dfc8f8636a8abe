#include "bindings.hpp"

PYBIND11_MODULE(tunekeep, m) {
  m.doc() = "Python bindings for libtrq-tunekeep";
  libtrq::tunekeep::python::defineStoreFunctions(m);
  libtrq::tunekeep::python::defineCalibrationType(m);
}
