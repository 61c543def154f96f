// The libraries the HTML page carries inline, built into the tool from
// Debian's packages so the page opens offline: Chart.js (libjs-chart.js),
// jQuery (libjs-jquery) and DataTables (libjs-jquery-datatables), each under
// the MIT licence with its notice kept at its top.
#pragma once

#include <cstddef>

namespace zel::upgrade_log {

struct PageLibrary {
    unsigned char const* bytes;
    std::size_t size;
};

extern PageLibrary const kChartLibrary;
extern PageLibrary const kJqueryLibrary;
extern PageLibrary const kDataTablesLibrary;
extern PageLibrary const kDataTablesStyle;
/// The page's own script, page.js.
extern PageLibrary const kPageScript;

}  // namespace zel::upgrade_log
