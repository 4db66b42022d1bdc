#include <tujg_recordtemplate.h>

namespace tujg {

RecordTemplate::~RecordTemplate() = default;

bool RecordTemplate::restartIterator(RecordTemplateIterator *,
                                     int,
                                     int,
                                     int,
                                     const std::uint32_t *,
                                     int,
                                     std::shared_ptr<ValueCache> *,
                                     const std::shared_ptr<SelectionCache> &,
                                     SlotStates *,
                                     const ColumnSet &,
                                     int,
                                     const CellFilter &,
                                     const std::string &,
                                     bool)
{
    return false;
}

}  // namespace tujg
