// The charting library the HTML page carries inline (Chart.js, MIT licence,
// its notice kept at the top), built into the tool from the Debian package
// libjs-chart.js so the page opens offline.
#pragma once

#include <cstddef>

namespace zel::upgrade_log {

extern unsigned char const kChartLibrary[];
extern std::size_t const kChartLibrarySize;

}  // namespace zel::upgrade_log
