/*
 * Anchors the column interface by defining its virtual destructor out of line.
 */
#include <ryhqiv_abstractcolumn.h>

namespace ryhqiv {

AbstractColumn::~AbstractColumn() = default;

}  // namespace ryhqiv
