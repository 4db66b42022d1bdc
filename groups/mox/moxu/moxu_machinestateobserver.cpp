/*
 * Supplies the observer protocol's defaults: its destructor and a priority of 0.
 */
#include <moxu_machinestateobserver.h>

namespace moxu {

MachineStateObserver::~MachineStateObserver() = default;

int MachineStateObserver::priority()
{
    return 0;
}

}  // namespace moxu
