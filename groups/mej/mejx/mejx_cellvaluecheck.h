#ifndef INCLUDED_MEJX_CELLVALUECHECK
#define INCLUDED_MEJX_CELLVALUECHECK

// The script tables' name for the cell-value check, which lives in mejp so
// that the table bases below the views (mejpi) can make it too.

#include <mejp_cellvaluecheck.h>

namespace mejx {

using CellValueCheck = mejp::CellValueCheck;

}  // namespace mejx

#endif
