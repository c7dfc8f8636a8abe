# Helpers shared by every module of the native core.
#
# Extension modules land in ${KESTRIX_STAGE_DIR}/kestrix next to links to the pure-Python
# sources, so a build tree is importable with PYTHONPATH=${KESTRIX_STAGE_DIR} and several
# build trees can coexist. The same targets are installed into the wheel's kestrix/ folder.

set(KESTRIX_STAGE_DIR "${CMAKE_BINARY_DIR}/python" CACHE INTERNAL "Importable package tree of this build")

# Links every file of the source package into the staged package tree.
function(kestrix_stage_python_package source_dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE "${source_dir}" "${source_dir}/*")
  foreach(relative IN LISTS sources)
    if(relative MATCHES "__pycache__|\\.so$")
      continue()
    endif()
    get_filename_component(parent "${KESTRIX_STAGE_DIR}/kestrix/${relative}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${source_dir}/${relative}" "${KESTRIX_STAGE_DIR}/kestrix/${relative}" SYMBOLIC)
  endforeach()
endfunction()

# kestrix_add_extension(<name> SOURCES ... [LIBRARIES ...] [NO_INSTALL])
# Builds the Python extension kestrix.<name>.
function(kestrix_add_extension name)
  cmake_parse_arguments(ARG "NO_INSTALL" "" "SOURCES;LIBRARIES" ${ARGN})
  pybind11_add_module(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} kestrix_binding_support)
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${KESTRIX_STAGE_DIR}/kestrix")
  if(NOT ARG_NO_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION kestrix)
  endif()
endfunction()

# Seconds a single CTest test may run before CTest kills it and counts it failed: a hang
# fails the run instead of stalling it. Sanitized builds run several times slower.
if(KESTRIX_SANITIZE)
  set(kestrix_default_test_timeout 300)
else()
  set(kestrix_default_test_timeout 60)
endif()
set(KESTRIX_TEST_TIMEOUT ${kestrix_default_test_timeout} CACHE STRING "Time limit of each CTest test, seconds")

# kestrix_add_gtest(<name> SOURCES ... [LIBRARIES ...])
# A GoogleTest executable registered with CTest, each test labelled with the executable's
# name (ctest -L <name>) and limited to KESTRIX_TEST_TIMEOUT; no-op when tests are off.
function(kestrix_add_gtest name)
  if(NOT KESTRIX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${KESTRIX_TEST_TIMEOUT} LABELS ${name})
endfunction()
