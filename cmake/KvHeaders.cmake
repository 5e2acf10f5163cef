# kv_public_headers(<target> <module> <headers...>)
# A program that links <target> sees only these headers, as "<module>/x.h",
# through links in the build tree: the rest of the source tree (internal
# headers, other modules' sources, tests) stays off its include path. The
# library's own sources still reach their internal headers from the tree.
function(kv_public_headers target module)
  set(root ${CMAKE_BINARY_DIR}/include)
  file(MAKE_DIRECTORY ${root}/${module})
  foreach(h IN LISTS ARGN)
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${h} ${root}/${module}/${h} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
