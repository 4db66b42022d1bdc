#include <vibu_perftools.h>

namespace vibu {

void PerfTools::clear()
{
    SetCurrentState = nullptr;
    PreHandleMessage = nullptr;
    PostHandleMessage = nullptr;
    UpdateHeapStatistics = nullptr;
    SetGCTriggerState = nullptr;
    PreHandleWndProc = nullptr;
    PostHandleWndProc = nullptr;
}

}  // namespace vibu
