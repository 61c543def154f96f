# Programs that run on the development machine around the router's code: the
# sandbox and the programs of the simulated router. They must run natively
# even in a cross build (nothing could start a target binary from a native
# shell), so a cross build links them in from a host build of the same tree,
# ZEL_HOST_BINARY_DIR, at the place its own build would have put them.
#
#   zel_host_executable(<name> SOURCES <src>... [LIBRARIES <lib>...] [DEFINITIONS <def>...])
#
# Host builds collect these programs in the target zel_host_programs, which a
# cross build needs built first.
if(NOT CMAKE_CROSSCOMPILING)
  add_custom_target(zel_host_programs)
endif()

function(zel_host_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;DEFINITIONS" ${ARGN})
  if(NOT CMAKE_CROSSCOMPILING)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
    add_dependencies(zel_host_programs ${name})
    return()
  endif()
  if(NOT ZEL_BUILD_TESTS)
    return()  # the router build needs none of them
  endif()
  file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(host_program ${ZEL_HOST_BINARY_DIR}/${rel})
  if(NOT ZEL_HOST_BINARY_DIR OR NOT EXISTS ${host_program})
    message(FATAL_ERROR "${name}: a cross build with tests takes it from a host build; build that "
                        "first (cmake --build <host-build> --target zel_host_programs) and pass "
                        "-DZEL_HOST_BINARY_DIR=<host-build>")
  endif()
  # A relative link: inside the device sandbox the checkout has another path.
  file(RELATIVE_PATH link_target ${CMAKE_CURRENT_BINARY_DIR} ${host_program})
  file(CREATE_LINK ${link_target} ${CMAKE_CURRENT_BINARY_DIR}/${name} SYMBOLIC)
  add_executable(${name} IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${CMAKE_CURRENT_BINARY_DIR}/${name})
endfunction()
