/*
 * Anchors the abstract base's virtual destructor in one translation unit.
 */
#include <tukp_instrumentabletable.h>

namespace tukp {

InstrumentableTable::~InstrumentableTable() = default;

}  // namespace tukp
