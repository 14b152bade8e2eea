# vellumor_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [SERIAL])
# One GoogleTest executable, registered with CTest test by test.
# Tests that exercise real threads carry the label "threaded" and also run under ThreadSanitizer.
# SERIAL tests run alone: they judge real-time audio, which a loaded machine can starve.
if(VELLUMOR_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(vellumor_add_test)
  if(NOT VELLUMOR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(ARG_SERIAL)
    gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60)
  endif()
  if(ARG_LABELS)
    # Discovery's PROPERTIES keeps only the first element of a list, so the labels are set once the
    # tests are known: this file is included after the discovery's own, which lists them.
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_labels.cmake)
    file(WRITE ${labels_file}
         "if(${ARG_NAME}_TESTS)\n"
         "  set_tests_properties(\${${ARG_NAME}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()
