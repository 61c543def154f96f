# The residue tables' count check works at compile time, where no test run can
# see it. This test shows that it catches a lost line and an added one: copies
# of residue.cpp with one table line removed or doubled must fail to compile
# with the check's own message, while an unchanged copy compiles.
#
# Included by the test set-up, it registers the test; run with -P, it is the test.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME ResidueTables.CountCheckCatchesALostOrAddedLine
    COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}/src
      -DWORK=${CMAKE_BINARY_DIR}/residue_count_check -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(ResidueTables.CountCheckCatchesALostOrAddedLine PROPERTIES LABELS residue_test)
  return()
endif()

file(READ ${SOURCE_DIR}/utils/residue.cpp original)
file(MAKE_DIRECTORY ${WORK})

# Compiles `text`; `expected` is empty for a copy that must compile, or the
# message its failure must carry.
function(check name text expected)
  set(copy ${WORK}/${name}.cpp)
  file(WRITE ${copy} "${text}")
  execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I${SOURCE_DIR} ${copy}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "")
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${name}: the unchanged table does not compile:\n${output}")
    endif()
  elseif(status EQUAL 0)
    message(FATAL_ERROR "${name}: compiled, the count check missed it")
  elseif(NOT output MATCHES "${expected}")
    message(FATAL_ERROR "${name}: failed, but not on the count check:\n${output}")
  endif()
  message(STATUS "${name}: as expected")
endfunction()

# `line` with its indentation and line feed, which must be in the table.
function(changed out line replacement)
  string(FIND "${original}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "table line not found: ${line}")
  endif()
  string(REPLACE "${line}" "${replacement}" text "${original}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(file_line "    \"/bin/tar\",\n")
set(directory_line "    \"rm -rf /usr/lib/gio\",\n")
check(unchanged "${original}" "")
changed(text "${file_line}" "")
check(file-line-lost "${text}" "a file line lost or added")
changed(text "${file_line}" "${file_line}${file_line}")
check(file-line-added "${text}" "a file line lost or added")
changed(text "${directory_line}" "")
check(directory-line-lost "${text}" "a directory line lost or added")
changed(text "${directory_line}" "${directory_line}${directory_line}")
check(directory-line-added "${text}" "a directory line lost or added")
