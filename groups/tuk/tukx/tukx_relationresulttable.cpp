/*
 * Gives the interface's virtual destructor its single out-of-line definition.
 */
#include <tukx_relationresulttable.h>

namespace tukx {

RelationResultTable::~RelationResultTable() = default;

}  // namespace tukx
