# Who sees which header. Every include names its module ("ftplib/reply.h"),
# and no target gets the source tree itself as an include path: each kind of
# header is reached through a tree of links of its own in the build folder.
#
#   include/<module>/x.h            public headers, for every target that links
#                                   the module
#   internal/<module>/<module>/internal/x.h
#                                   a module's internal headers, for its own
#                                   sources and, through <module>_internal, tests
#   testing/<path>/x.h              the shared test support, for test programs
#                                   (kv_test_headers)
#
# One file link per header, never a linked folder: a quoted include is looked
# up next to the including header first, and a linked folder would bring its
# neighbours (other modules' internals, the tests) along. Each tree is made
# afresh at configure time, so a header that left a list leaves its tree too.

set(KV_PUBLIC_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include)
set(KV_INTERNAL_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/internal)
set(KV_TEST_INCLUDE_DIR ${CMAKE_BINARY_DIR}/testing)
file(REMOVE_RECURSE ${KV_PUBLIC_INCLUDE_DIR} ${KV_INTERNAL_INCLUDE_ROOT} ${KV_TEST_INCLUDE_DIR})

# kv_link_headers(<dir> <headers...>): links each header of the current
# source folder (a path relative to it) into <dir>, under the same path.
function(kv_link_headers dir)
  foreach(h IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${h})
      message(FATAL_ERROR "no header ${CMAKE_CURRENT_SOURCE_DIR}/${h}")
    endif()
    get_filename_component(sub ${h} DIRECTORY)
    file(MAKE_DIRECTORY ${dir}/${sub})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${h} ${dir}/${h} SYMBOLIC)
  endforeach()
endfunction()

# kv_public_headers(<target> <module> <headers...>)
# A target that links <target> sees only these headers, as "<module>/x.h".
function(kv_public_headers target module)
  kv_link_headers(${KV_PUBLIC_INCLUDE_DIR}/${module} ${ARGN})
  target_include_directories(${target} PUBLIC ${KV_PUBLIC_INCLUDE_DIR})
endfunction()

# kv_internal_headers(<target> <module> <headers...>)
# The module's internal headers ("<module>/internal/x.h", listed relative to
# the module's folder) for the library's own sources, and for tests through
# the INTERFACE target <target>_internal. Nothing else links it.
function(kv_internal_headers target module)
  set(root ${KV_INTERNAL_INCLUDE_ROOT}/${module})
  kv_link_headers(${root}/${module} ${ARGN})
  add_library(${target}_internal INTERFACE)
  target_include_directories(${target}_internal INTERFACE ${root})
  target_link_libraries(${target} PRIVATE ${target}_internal)
endfunction()

# kv_add_test_headers(<headers...>): headers of the shared test support in the
# current folder, reached by test programs as "<folder>/x.h" (the folder's
# path in the source tree) through kv_test_headers.
add_library(kv_test_headers INTERFACE)
target_include_directories(kv_test_headers INTERFACE ${KV_TEST_INCLUDE_DIR})
function(kv_add_test_headers)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  kv_link_headers(${KV_TEST_INCLUDE_DIR}/${folder} ${ARGN})
endfunction()
