#ifndef INCLUDED_TUKXI_WINDOWMAPPINGUTIL
#define INCLUDED_TUKXI_WINDOWMAPPINGUTIL

// Turns a cell window of a view into the windows of its base table, for
// views whose rows each show one base row: each maximal run of view rows
// whose base rows follow each other becomes one base window, so a visit
// costs one base call per run instead of one per row.
//
// Thread safety: a pure function.
//
//   tukxi::WindowMappingUtil::appendBaseWindows(
//       &baseWindows, window, [&](int row) { return baseRow(row); });

#include <tukp_cellwindow.h>

#include <memory_resource>
#include <vector>

namespace tukxi {

struct WindowMappingUtil {
    // Appends to `*out` the base windows of `window`, where `baseRow(r)`
    // is the base row that view row r shows; the targets keep their places.
    template <class BASE_ROW>
    static void appendBaseWindows(std::pmr::vector<tukp::CellWindow> *out,
                                  const tukp::CellWindow             &window,
                                  const BASE_ROW                     &baseRow)
    {
        for (int i = 0; i < window.rowCount;) {
            const int start = baseRow(window.row + i);
            int       run   = 1;
            while (i + run < window.rowCount
                   && baseRow(window.row + i + run) == start + run) {
                ++run;
            }
            out->push_back(tukp::CellWindow{window.targetRow + i, start, run,
                                            window.targetColumn, window.column,
                                            window.columnCount});
            i += run;
        }
    }
};

}  // namespace tukxi

#endif
