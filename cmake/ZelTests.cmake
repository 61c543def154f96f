# Test discovery: every *_test.cpp becomes one GoogleTest executable.
# Files named *_sandbox_test.cpp touch fixed device paths: they run inside
# the device sandbox (devsim) and refuse to start anywhere else.
if(CMAKE_CROSSCOMPILING)
  # No target-architecture GoogleTest is installed: build it from the sources
  # Debian ships, with the cross compiler.
  set(ZEL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ZEL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# The upgrader that the end-to-end scenarios and rehearsals run. A cross build
# runs the router flavour's binaries, ZEL_ROUTER_BINARY_DIR (scripts/build.sh
# router): what ships is what is tested.
set(ZEL_ROUTER_BINARY_DIR ${CMAKE_SOURCE_DIR}/build/router CACHE PATH
  "The router build (scripts/build.sh router) whose binaries the emulated tests run")
if(CMAKE_CROSSCOMPILING)
  if(NOT ZEL_ROUTER_BINARY_DIR OR NOT EXISTS ${ZEL_ROUTER_BINARY_DIR}/upgrader)
    message(FATAL_ERROR "a cross build with tests runs the router flavour's upgrader; build it "
                        "first (scripts/build.sh router) and pass -DZEL_ROUTER_BINARY_DIR=<dir>")
  endif()
  set(ZEL_UPGRADER_BINARY_DIR ${ZEL_ROUTER_BINARY_DIR})
else()
  set(ZEL_UPGRADER_BINARY_DIR ${CMAKE_BINARY_DIR})
endif()

# How a sandbox test is started; the router build prepends its emulator.
set(ZEL_SANDBOX_RUNNER $<TARGET_FILE:devsim> --quiet -- CACHE INTERNAL "")
if(NOT DEFINED ZEL_TARGET_EMULATOR)
  set(ZEL_TARGET_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
endif()
# The same as one shell word list, for tests that start target binaries
# themselves (test::TargetCommand).
list(JOIN ZEL_TARGET_EMULATOR " " ZEL_TARGET_EMULATOR_COMMAND)

add_library(zel_testsupport STATIC ${CMAKE_SOURCE_DIR}/sim/testsupport/test_support.cpp
  ${CMAKE_SOURCE_DIR}/sim/testsupport/scenario_runs.cpp)
target_include_directories(zel_testsupport PUBLIC ${CMAKE_SOURCE_DIR}/sim/testsupport ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zel_testsupport PUBLIC zel devsim_core GTest::gtest)
target_compile_definitions(zel_testsupport PUBLIC
  ZEL_TARGET_EMULATOR="${ZEL_TARGET_EMULATOR_COMMAND}")
# The scenario runs of the end-to-end tests find the scenarios and the builds.
target_compile_definitions(zel_testsupport PRIVATE ZEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  ZEL_BINARY_DIR="${CMAKE_BINARY_DIR}" ZEL_UPGRADER_BINARY_DIR="${ZEL_UPGRADER_BINARY_DIR}")

file(GLOB_RECURSE ZEL_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/*_test.cpp
  ${CMAKE_SOURCE_DIR}/sim/*_test.cpp
  ${CMAKE_SOURCE_DIR}/tools/*_test.cpp)

# Tests named *_armel_test rehearse containers whose validator is an ARM
# program built by the cross build, with the router binary of the router build.
foreach(test_source IN LISTS ZEL_TEST_SOURCES)
  get_filename_component(test_name ${test_source} NAME_WE)
  if(test_name MATCHES "_armel_test$" AND NOT CMAKE_CROSSCOMPILING)
    continue()
  endif()
  # upgrade-log's own tests need the tool, which a cross build leaves out.
  if(test_source MATCHES "/tools/upgrade_log/" AND NOT TARGET upgrade_log_lib)
    continue()
  endif()
  add_executable(${test_name} ${test_source})
  if(test_name MATCHES "_armel_test$")
    add_dependencies(${test_name} flash-validator)
    target_compile_definitions(${test_name} PRIVATE ZEL_HOST_BINARY_DIR="${ZEL_HOST_BINARY_DIR}"
      ZEL_ROUTER_BINARY_DIR="${ZEL_ROUTER_BINARY_DIR}")
  endif()
  target_link_libraries(${test_name} PRIVATE zel_testsupport GTest::gmock GTest::gtest_main)
  if(TARGET udtool_lib)
    target_link_libraries(${test_name} PRIVATE udtool_lib)
  endif()
  if(TARGET upgrade_log_core)
    target_link_libraries(${test_name} PRIVATE upgrade_log_core)
  endif()
  if(test_source MATCHES "/tools/upgrade_log/")
    target_link_libraries(${test_name} PRIVATE upgrade_log_lib)
  endif()
  target_compile_definitions(${test_name} PRIVATE
    ZEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZEL_BINARY_DIR="${CMAKE_BINARY_DIR}"
    ZEL_UPGRADER_BINARY_DIR="${ZEL_UPGRADER_BINARY_DIR}")
  if(test_name MATCHES "_sandbox_test$")
    target_link_libraries(${test_name} PRIVATE zel_sandbox_guard)
    add_dependencies(${test_name} devsim upgrader upgrade-recover)
    set_property(TARGET ${test_name} PROPERTY CROSSCOMPILING_EMULATOR
      $<TARGET_FILE:devsim> --quiet -- ${ZEL_TARGET_EMULATOR})
  elseif(ZEL_TARGET_EMULATOR)
    set_property(TARGET ${test_name} PROPERTY CROSSCOMPILING_EMULATOR ${ZEL_TARGET_EMULATOR})
  endif()
  set(test_properties LABELS ${test_name})
  if(test_name STREQUAL "upgrade_e2e_test" AND CMAKE_CROSSCOMPILING)
    list(APPEND test_properties FIXTURES_SETUP router_syscalls)
  endif()
  gtest_discover_tests(${test_name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${test_properties})
endforeach()

include(${CMAKE_SOURCE_DIR}/cmake/ResidueCountCheck.cmake)

# The system calls the router binary made over the emulated end-to-end
# scenarios (qemu's strace, in each scenario's report), checked against the
# router's kernel once every scenario has run.
if(CMAKE_CROSSCOMPILING)
  add_test(NAME router_syscall_audit
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-router-syscalls.sh
            --binary ${ZEL_ROUTER_BINARY_DIR}/upgrader ${CMAKE_BINARY_DIR}/e2e)
  set_tests_properties(router_syscall_audit PROPERTIES
    FIXTURES_REQUIRED router_syscalls LABELS router_syscall_audit)
endif()
