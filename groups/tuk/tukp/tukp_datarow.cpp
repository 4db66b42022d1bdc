#include <tukp_datarow.h>

namespace tukp {

DataRow::~DataRow() = default;

}  // namespace tukp
