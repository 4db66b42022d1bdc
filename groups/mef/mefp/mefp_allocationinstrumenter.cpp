#include <mefp_allocationinstrumenter.h>

namespace mefp {

AllocationInstrumenter::~AllocationInstrumenter() = default;

}  // namespace mefp
