/*
 * Gives the snapshot row interface's virtual destructor its out-of-line definition.
 */
#include <tukx_historysnapshotrow.h>

namespace tukx {

HistorySnapshotRow::~HistorySnapshotRow() = default;

}  // namespace tukx
