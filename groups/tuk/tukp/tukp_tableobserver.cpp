/*
 * Supplies the observer's destructor and the default refusal of single-cell updates.
 */
#include <tukp_tableobserver.h>

namespace tukp {

TableObserver::~TableObserver() = default;

bool TableObserver::takeCellUpdate(const Table *, int, int)
{
    return false;
}

}  // namespace tukp
