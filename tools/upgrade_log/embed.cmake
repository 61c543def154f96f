# Turns the charting library into a C++ array for the tool:
#   cmake -DINPUT=chart.min.js -DOUTPUT=chart_library.cpp -P embed.cmake
# The page carries it inside a <script> element, which its text must not close.
file(READ "${INPUT}" text)
string(TOLOWER "${text}" lower)
string(FIND "${lower}" "</script" closing)
if(NOT closing EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains \"</script\": it cannot be carried inline")
endif()
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT} by embed.cmake.\n"
  "#include \"upgrade_log/chart_library.h\"\n"
  "namespace zel::upgrade_log {\n"
  "unsigned char const kChartLibrary[] = {${bytes}};\n"
  "std::size_t const kChartLibrarySize = sizeof kChartLibrary;\n"
  "}  // namespace zel::upgrade_log\n")
