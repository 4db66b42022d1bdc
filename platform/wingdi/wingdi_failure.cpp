#include <wingdi_failure.h>

namespace wingdi {
namespace {

thread_local unsigned t_pending = 0;  // one bit per call kind

unsigned bitOf(GdiCall call)
{
    return 1u << static_cast<unsigned>(call);
}

}  // close unnamed namespace

void FailureTestHook::failNext(GdiCall call)
{
    t_pending |= bitOf(call);
}

void FailureTestHook::reset()
{
    t_pending = 0;
}

bool takeFailure(GdiCall call)
{
    if (!(t_pending & bitOf(call))) {
        return false;
    }
    t_pending &= ~bitOf(call);
    return true;
}

}  // namespace wingdi
