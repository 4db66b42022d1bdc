#ifndef INCLUDED_KOFJSN_ESCAPEUTIL
#define INCLUDED_KOFJSN_ESCAPEUTIL

// The codec's names for the base library's JSON escape table, which the
// datum writer below the codecs escapes with too.

#include <kemb_jsonescapeutil.h>

namespace kofjsn {

using EscapeTable = kemb::JsonEscapeTable;
using EscapeUtil  = kemb::JsonEscapeUtil;

}  // namespace kofjsn

#endif
