/*
 * Keeps one weak pointer per object correlator added, drops the expired ones on request and turns
 * the live ones back into script object pointers. Copies of a correlator share one control block,
 * so an entry expires when the last copy goes, not when the script object does.
 */
#include <gaxhud_correlatorregistry.h>

#include <hudt_correlator.h>

#include <mefma_taggedallocatorutil.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace gaxhud {

CorrelatorRegistry::CorrelatorRegistry(kyrma::Allocator *basicAllocator)
: d_correlators(kyrma::DefaultAllocator::orDefault(
      mefma::TaggedAllocatorUtil::allocatorFor(
          kyrma::DefaultAllocator::orDefault(basicAllocator),
          "d_correlators")))
{
}

void CorrelatorRegistry::add(const hudt::Correlator &correlator)
{
    if (correlator.isObject()) {
        d_correlators.emplace_back(correlator.object());
    }
}

void CorrelatorRegistry::purge()
{
    d_correlators.erase(
        std::remove_if(d_correlators.begin(), d_correlators.end(),
                       [](const std::weak_ptr<void> &entry) {
                           return entry.expired();
                       }),
        d_correlators.end());
}

void CorrelatorRegistry::collect(
                    std::pmr::vector<zukp::ScriptObject *> *references) const
{
    for (const std::weak_ptr<void> &entry : d_correlators) {
        // Locked, so a copy released on a network thread meanwhile cannot
        // free the representation while it is read.
        if (std::shared_ptr<void> object = entry.lock()) {
            // The cast relies on the void pointer having been converted from a `ScriptObject *`,
            // as gaxhud_messageutil.cpp does when it makes an object correlator.
            references->push_back(static_cast<zukp::ScriptObject *>(object.get()));
        }
    }
}

}  // namespace gaxhud
