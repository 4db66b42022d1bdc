/*
 * Constructs and copies the record, giving its configuration and executable name separately tagged
 * allocators. Copying goes through assignment, so a new member has to be added there or copies
 * will lack it.
 */
#include <gawt_terminalapplicationcontext.h>

#include <mefma_taggedallocatorutil.h>

#include <kyrma_defaultallocator.h>

namespace gawt {
namespace {

// Resolves the result once more, so a null from the tagging step ends as the default allocator.
kyrma::Allocator *tagged(kyrma::Allocator *allocator, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

}  // close unnamed namespace

TerminalApplicationContext::TerminalApplicationContext(
                                                  kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_applicationContext(tagged(d_allocator_p, "d_applicationContext"))
, d_executable(tagged(d_allocator_p, "d_executable"))
{
}

// Delegating first gives the owned members their allocators; the assignment then fills in only the
// values.
TerminalApplicationContext::TerminalApplicationContext(
                                  const TerminalApplicationContext &original,
                                  kyrma::Allocator                 *allocator)
: TerminalApplicationContext(allocator)
{
    *this = original;
}

TerminalApplicationContext &TerminalApplicationContext::operator=(
                                        const TerminalApplicationContext &rhs)
{
    if (this == &rhs) {
        return *this;
    }
    // Member by member, so that the owned members keep this record's
    // allocators.
    d_applicationContext    = rhs.d_applicationContext;
    d_engineMaker           = rhs.d_engineMaker;
    d_executable            = rhs.d_executable;
    d_mainAppObserver       = rhs.d_mainAppObserver;
    d_exitFunction          = rhs.d_exitFunction;
    d_appListUpdateFunction = rhs.d_appListUpdateFunction;
    // A formatter missing in `rhs` also clears the one held here, so no old callback survives the
    // assignment.
    if (rhs.d_numFormatCallback) {
        d_numFormatCallback = rhs.d_numFormatCallback;
    }
    else {
        d_numFormatCallback.reset();
    }
    // Only the pointer is copied, so both records refer to the same host.
    d_hostEnvironment_p = rhs.d_hostEnvironment_p;
    return *this;
}

}  // namespace gawt
