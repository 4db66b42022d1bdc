#include <tukp_mutabletable.h>

namespace tukp {

MutableTable::~MutableTable() = default;

}  // namespace tukp
