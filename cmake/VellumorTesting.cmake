# vellumor_add_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable, registered with CTest test by test.
# Tests that exercise real threads carry the label "threaded" and also run under ThreadSanitizer.
if(VELLUMOR_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(vellumor_add_test)
  if(NOT VELLUMOR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${ARG_NAME} PROPERTIES LABELS "${ARG_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()
