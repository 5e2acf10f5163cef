include(GoogleTest)

# kv_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest program; each of its cases becomes a CTest test so that
# `ctest -j` runs independent cases side by side.
function(kv_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  # The shared test support; a test that reaches a module's internal headers
  # lists that module's <module>_internal among its LIBS.
  target_link_libraries(${name} PRIVATE kv_test_headers)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
