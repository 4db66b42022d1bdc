#include <gaxi_hudtransportoptionsloader.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kyrma_defaultallocator.h>

#include <thread>

namespace gaxi {
namespace {

const char k_MACHINE_OVERRIDE[] = "machineOverride";

}  // namespace

HudTransportOptionsLoader::HudTransportOptionsLoader(
                                                 kyrma::Allocator *allocator)
: d_lock(0)
, d_defaultMachineOverride(kyrma::DefaultAllocator::orDefault(allocator))
{
}

HudTransportOptionsLoader::~HudTransportOptionsLoader() = default;

void HudTransportOptionsLoader::lock() const
{
    for (;;) {
        // Read until free, so that waiters do not fight over the line.
        while (d_lock.load(std::memory_order_relaxed) != 0) {
            std::this_thread::yield();
        }
        if (d_lock.exchange(1, std::memory_order_acquire) == 0) {
            return;
        }
    }
}

void HudTransportOptionsLoader::unlock() const
{
    d_lock.store(0, std::memory_order_release);
}

const kemd::Datum &HudTransportOptionsLoader::loadOptions(
                                          kemd::Datum       *options,
                                          kyrma::Allocator  *allocator,
                                          const kemd::Datum &requestOptions)
{
    kemd::DatumMapBuilder builder(1, allocator);
    if (requestOptions.type() == kemd::Datum::e_MAP) {
        if (const kemd::Datum *machine =
                          requestOptions.theMap().find(k_MACHINE_OVERRIDE)) {
            builder.pushBack(k_MACHINE_OVERRIDE,
                             kemd::Datum::clone(*machine, allocator));
            *options = builder.commit();
            return *options;
        }
    }

    kemd::Datum machine = kemd::Datum::createNull();
    lock();
    if (!d_defaultMachineOverride.empty()) {
        try {
            machine = kemd::Datum::copyString(d_defaultMachineOverride,
                                              allocator);
        }
        catch (...) {
            unlock();
            throw;
        }
    }
    unlock();
    if (machine.type() != kemd::Datum::e_NIL) {
        builder.pushBack(k_MACHINE_OVERRIDE, machine);
    }
    *options = builder.commit();
    return *options;
}

void HudTransportOptionsLoader::setDefaultMachineOverride(
                                                     std::string_view machine)
{
    // Build outside the lock: only the swap is guarded.
    std::pmr::string text(machine, d_defaultMachineOverride.get_allocator());
    lock();
    d_defaultMachineOverride.swap(text);
    unlock();
}

std::string HudTransportOptionsLoader::defaultMachineOverride() const
{
    lock();
    std::string copy;
    try {
        copy.assign(d_defaultMachineOverride);
    }
    catch (...) {
        unlock();
        throw;
    }
    unlock();
    return copy;
}

}  // namespace gaxi
