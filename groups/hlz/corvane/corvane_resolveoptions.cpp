/*
 * Defines a record of seven flags, a list of augmentations and an optional override. Printing and
 * assignment rest on inherited helpers, so the code here mainly supplies the table and the
 * defaults. Copies begin as a default object in the target allocator and then take over the
 * source's fields.
 */
#include <corvane_resolveoptions.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace corvane {

const char ResolveOptions::k_CLASS_NAME[] = "ResolveOptions";

const kofber::MemberInfo ResolveOptions::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "traceResolution", 15, "", kofber::FormattingMode::e_TEXT},
    {1, "getDevContent", 13, "", kofber::FormattingMode::e_TEXT},
    {2, "getDebugContent", 15, "", kofber::FormattingMode::e_TEXT},
    {3, "getServerContent", 16, "", kofber::FormattingMode::e_TEXT},
    {4, "augmentation", 12, "", kofber::FormattingMode::e_DEFAULT},
    {5, "cacheResult", 11, "", kofber::FormattingMode::e_TEXT},
    {6, "performTestResolve", 18, "", kofber::FormattingMode::e_TEXT},
    {7, "allowFailedDependencies", 23, "", kofber::FormattingMode::e_TEXT},
    {8, "userOverride", 12, "", kofber::FormattingMode::e_DEFAULT},
};

ResolveOptions::ResolveOptions(kyrma::Allocator *basicAllocator)
: ResolveOptions(MessageUtil::allocator(basicAllocator))
{
}

// userOverride starts absent and takes no allocator, since std::optional has nowhere to keep one;
// whoever fills it must pass the allocator to the value itself.
ResolveOptions::ResolveOptions(const allocator_type &allocator)
: Record(allocator)
, d_traceResolution(false)
, d_getDevContent(false)
, d_getDebugContent(false)
, d_getServerContent(false)
, d_augmentation(allocator)
, d_cacheResult(true)
, d_performTestResolve(false)
, d_allowFailedDependencies(false)
, d_userOverride()
{
}

ResolveOptions::ResolveOptions(const ResolveOptions &original, kyrma::Allocator *basicAllocator)
: ResolveOptions(original, MessageUtil::allocator(basicAllocator))
{
}

// The delegated constructor has finished before the fields are assigned, so if an assignment
// throws, the destructor runs and releases what was already copied.
ResolveOptions::ResolveOptions(const ResolveOptions &original, const allocator_type &allocator)
: ResolveOptions(allocator)
{
    assignFields(original);
}

ResolveOptions::ResolveOptions(ResolveOptions &&original, const allocator_type &allocator)
: ResolveOptions(allocator)
{
    assignFields(std::move(original));
}

// The assignment goes through fields(), so a member missing from that list would keep its old
// value here without any error.
ResolveOptions &ResolveOptions::operator=(const ResolveOptions &rhs)
{
    assignFields(rhs);
    return *this;
}

ResolveOptions &ResolveOptions::operator=(ResolveOptions &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &ResolveOptions::print(std::ostream &stream,
                                    int           level,
                                    int           spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
