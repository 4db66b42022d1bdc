/*
 * Holds the protocol root's destructor; its other virtual functions are pure.
 */
#include <tukp_transactabletable.h>

namespace tukp {

TransactableTable::~TransactableTable() = default;

}  // namespace tukp
