/*
 * Anchors the worksheet interface by defining its virtual destructor out of line.
 */
#include <ryhqiv_abstractworksheet.h>

namespace ryhqiv {

AbstractWorksheet::~AbstractWorksheet() = default;

}  // namespace ryhqiv
