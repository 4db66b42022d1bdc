/*
 * Anchors the row interface by defining its virtual destructor out of line.
 */
#include <ryhqiv_abstractrow.h>

namespace ryhqiv {

AbstractRow::~AbstractRow() = default;

}  // namespace ryhqiv
