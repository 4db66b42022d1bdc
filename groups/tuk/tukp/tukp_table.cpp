#include <tukp_table.h>

namespace tukp {

Table::~Table() = default;

}  // namespace tukp
