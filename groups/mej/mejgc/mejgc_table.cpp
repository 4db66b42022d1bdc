#include <mejgc_table.h>

namespace mejgc {

Table::~Table() = default;

}  // namespace mejgc
