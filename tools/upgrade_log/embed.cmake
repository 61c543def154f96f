# Turns one of the page's libraries into a C++ array for the tool:
#   cmake -DINPUT=chart.min.js -DOUTPUT=chart_library.cpp -DNAME=kChartLibrary -P embed.cmake
# The page carries it inside a <script> or <style> element, which its text
# must not close.
file(READ "${INPUT}" text)
string(TOLOWER "${text}" lower)
foreach(closing_tag "</script" "</style")
  string(FIND "${lower}" "${closing_tag}" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${INPUT} contains \"${closing_tag}\": it cannot be carried inline")
  endif()
endforeach()
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT} by embed.cmake.\n"
  "#include \"upgrade_log/page_libraries.h\"\n"
  "namespace zel::upgrade_log {\n"
  "namespace {\n"
  "unsigned char const kBytes[] = {${bytes}};\n"
  "}  // namespace\n"
  "PageLibrary const ${NAME} = {kBytes, sizeof kBytes};\n"
  "}  // namespace zel::upgrade_log\n")
