#include <corvane_resolveoptions.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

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

const kofber::MemberInfo *ResolveOptions::lookupAttributeInfo(int id)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, id);
}

const kofber::MemberInfo *ResolveOptions::lookupAttributeInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, name, nameLength);
}

ResolveOptions::ResolveOptions(kyrma::Allocator *basicAllocator)
: ResolveOptions(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolveOptions::ResolveOptions(const allocator_type &allocator)
: d_allocator(allocator)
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
: ResolveOptions(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolveOptions::ResolveOptions(const ResolveOptions &original, const allocator_type &allocator)
: d_allocator(allocator)
, d_traceResolution(original.d_traceResolution)
, d_getDevContent(original.d_getDevContent)
, d_getDebugContent(original.d_getDebugContent)
, d_getServerContent(original.d_getServerContent)
, d_augmentation(original.d_augmentation, allocator)
, d_cacheResult(original.d_cacheResult)
, d_performTestResolve(original.d_performTestResolve)
, d_allowFailedDependencies(original.d_allowFailedDependencies)
, d_userOverride(MessageUtil::copyOptional(original.d_userOverride, allocator))
{
}

ResolveOptions::ResolveOptions(ResolveOptions &&original, const allocator_type &allocator)
: d_allocator(allocator)
, d_traceResolution(original.d_traceResolution)
, d_getDevContent(original.d_getDevContent)
, d_getDebugContent(original.d_getDebugContent)
, d_getServerContent(original.d_getServerContent)
, d_augmentation(std::move(original.d_augmentation), allocator)
, d_cacheResult(original.d_cacheResult)
, d_performTestResolve(original.d_performTestResolve)
, d_allowFailedDependencies(original.d_allowFailedDependencies)
, d_userOverride(MessageUtil::moveOptional(std::move(original.d_userOverride), allocator))
{
}

ResolveOptions::~ResolveOptions() = default;

ResolveOptions &ResolveOptions::operator=(const ResolveOptions &rhs)
{
    if (this != &rhs) {
        d_traceResolution = rhs.d_traceResolution;
        d_getDevContent = rhs.d_getDevContent;
        d_getDebugContent = rhs.d_getDebugContent;
        d_getServerContent = rhs.d_getServerContent;
        d_augmentation = rhs.d_augmentation;
        d_cacheResult = rhs.d_cacheResult;
        d_performTestResolve = rhs.d_performTestResolve;
        d_allowFailedDependencies = rhs.d_allowFailedDependencies;
        MessageUtil::assignOptional(&d_userOverride, rhs.d_userOverride, d_allocator);
    }
    return *this;
}

ResolveOptions &ResolveOptions::operator=(ResolveOptions &&rhs)
{
    if (this != &rhs) {
        d_traceResolution = std::move(rhs.d_traceResolution);
        d_getDevContent = std::move(rhs.d_getDevContent);
        d_getDebugContent = std::move(rhs.d_getDebugContent);
        d_getServerContent = std::move(rhs.d_getServerContent);
        d_augmentation = std::move(rhs.d_augmentation);
        d_cacheResult = std::move(rhs.d_cacheResult);
        d_performTestResolve = std::move(rhs.d_performTestResolve);
        d_allowFailedDependencies = std::move(rhs.d_allowFailedDependencies);
        MessageUtil::assignOptional(&d_userOverride, std::move(rhs.d_userOverride), d_allocator);
    }
    return *this;
}

void ResolveOptions::reset()
{
    d_traceResolution = false;
    d_getDevContent = false;
    d_getDebugContent = false;
    d_getServerContent = false;
    d_augmentation.clear();
    d_cacheResult = true;
    d_performTestResolve = false;
    d_allowFailedDependencies = false;
    d_userOverride.reset();
}

std::ostream &ResolveOptions::print(std::ostream &stream,
                                    int           level,
                                    int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("traceResolution", d_traceResolution);
    printer.printAttribute("getDevContent", d_getDevContent);
    printer.printAttribute("getDebugContent", d_getDebugContent);
    printer.printAttribute("getServerContent", d_getServerContent);
    printer.printAttribute("augmentation", d_augmentation);
    printer.printAttribute("cacheResult", d_cacheResult);
    printer.printAttribute("performTestResolve", d_performTestResolve);
    printer.printAttribute("allowFailedDependencies", d_allowFailedDependencies);
    printer.printAttribute("userOverride", d_userOverride);
    printer.end();
    return stream;
}

bool operator==(const ResolveOptions &lhs, const ResolveOptions &rhs)
{
    return lhs.traceResolution() == rhs.traceResolution()
           && lhs.getDevContent() == rhs.getDevContent()
           && lhs.getDebugContent() == rhs.getDebugContent()
           && lhs.getServerContent() == rhs.getServerContent()
           && lhs.augmentation() == rhs.augmentation()
           && lhs.cacheResult() == rhs.cacheResult()
           && lhs.performTestResolve() == rhs.performTestResolve()
           && lhs.allowFailedDependencies() == rhs.allowFailedDependencies()
           && lhs.userOverride() == rhs.userOverride();
}

std::ostream &operator<<(std::ostream &stream, const ResolveOptions &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
