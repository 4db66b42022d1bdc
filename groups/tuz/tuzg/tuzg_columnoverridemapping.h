#ifndef INCLUDED_TUZG_COLUMNOVERRIDEMAPPING
#define INCLUDED_TUZG_COLUMNOVERRIDEMAPPING

// A source column (by name or index) replaced in a template's data rows by
// the override of the given index.
//
// Thread safety: a plain value.

#include <tukp_columnid.h>

namespace tuzg {

struct ColumnOverrideMapping {
    tukp::ColumnId d_column;
    int            d_overrideIndex = -1;
};

}  // namespace tuzg

#endif
