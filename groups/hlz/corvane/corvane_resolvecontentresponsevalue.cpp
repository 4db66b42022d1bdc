#include <corvane_resolvecontentresponsevalue.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char ResolveContentResponseValue::k_CLASS_NAME[] = "ResolveContentResponseValue";

const kofber::MemberInfo ResolveContentResponseValue::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "resolutions", 11, "", kofber::FormattingMode::e_DEFAULT},
    {1, "resolutionKey", 13, "", kofber::FormattingMode::e_TEXT},
    {2, "expiryTime", 10, "", kofber::FormattingMode::e_DEFAULT},
    {3, "cacheValid", 10, "", kofber::FormattingMode::e_TEXT},
    {4, "trace", 5, "", kofber::FormattingMode::e_DEFAULT},
    {5, "hasFailedDependency", 19, "", kofber::FormattingMode::e_TEXT},
    {6, "configurationResolutions", 24, "", kofber::FormattingMode::e_DEFAULT},
    {7, "configurationResolutionKey", 26, "", kofber::FormattingMode::e_TEXT},
};

const kofber::MemberInfo *ResolveContentResponseValue::lookupAttributeInfo(int id)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, id);
}

const kofber::MemberInfo *ResolveContentResponseValue::lookupAttributeInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, name, nameLength);
}

ResolveContentResponseValue::ResolveContentResponseValue(kyrma::Allocator *basicAllocator)
: ResolveContentResponseValue(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolveContentResponseValue::ResolveContentResponseValue(const allocator_type &allocator)
: d_allocator(allocator)
, d_resolutions(allocator)
, d_resolutionKey(allocator)
, d_expiryTime(kemt::DatetimeTz())
, d_cacheValid()
, d_trace()
, d_hasFailedDependency()
, d_configurationResolutions()
, d_configurationResolutionKey()
{
}

ResolveContentResponseValue::ResolveContentResponseValue(const ResolveContentResponseValue &original, kyrma::Allocator *basicAllocator)
: ResolveContentResponseValue(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolveContentResponseValue::ResolveContentResponseValue(const ResolveContentResponseValue &original, const allocator_type &allocator)
: d_allocator(allocator)
, d_resolutions(original.d_resolutions, allocator)
, d_resolutionKey(original.d_resolutionKey, allocator)
, d_expiryTime(original.d_expiryTime)
, d_cacheValid(original.d_cacheValid)
, d_trace(MessageUtil::copyOptional(original.d_trace, allocator))
, d_hasFailedDependency(original.d_hasFailedDependency)
, d_configurationResolutions(MessageUtil::copyOptional(original.d_configurationResolutions, allocator))
, d_configurationResolutionKey(MessageUtil::copyOptional(original.d_configurationResolutionKey, allocator))
{
}

ResolveContentResponseValue::ResolveContentResponseValue(ResolveContentResponseValue &&original, const allocator_type &allocator)
: d_allocator(allocator)
, d_resolutions(std::move(original.d_resolutions), allocator)
, d_resolutionKey(std::move(original.d_resolutionKey), allocator)
, d_expiryTime(original.d_expiryTime)
, d_cacheValid(original.d_cacheValid)
, d_trace(MessageUtil::moveOptional(std::move(original.d_trace), allocator))
, d_hasFailedDependency(original.d_hasFailedDependency)
, d_configurationResolutions(MessageUtil::moveOptional(std::move(original.d_configurationResolutions), allocator))
, d_configurationResolutionKey(MessageUtil::moveOptional(std::move(original.d_configurationResolutionKey), allocator))
{
}

ResolveContentResponseValue::~ResolveContentResponseValue() = default;

ResolveContentResponseValue &ResolveContentResponseValue::operator=(const ResolveContentResponseValue &rhs)
{
    if (this != &rhs) {
        d_resolutions = rhs.d_resolutions;
        d_resolutionKey = rhs.d_resolutionKey;
        d_expiryTime = rhs.d_expiryTime;
        d_cacheValid = rhs.d_cacheValid;
        MessageUtil::assignOptional(&d_trace, rhs.d_trace, d_allocator);
        d_hasFailedDependency = rhs.d_hasFailedDependency;
        MessageUtil::assignOptional(&d_configurationResolutions, rhs.d_configurationResolutions, d_allocator);
        MessageUtil::assignOptional(&d_configurationResolutionKey, rhs.d_configurationResolutionKey, d_allocator);
    }
    return *this;
}

ResolveContentResponseValue &ResolveContentResponseValue::operator=(ResolveContentResponseValue &&rhs)
{
    if (this != &rhs) {
        d_resolutions = std::move(rhs.d_resolutions);
        d_resolutionKey = std::move(rhs.d_resolutionKey);
        d_expiryTime = std::move(rhs.d_expiryTime);
        d_cacheValid = std::move(rhs.d_cacheValid);
        MessageUtil::assignOptional(&d_trace, std::move(rhs.d_trace), d_allocator);
        d_hasFailedDependency = std::move(rhs.d_hasFailedDependency);
        MessageUtil::assignOptional(&d_configurationResolutions, std::move(rhs.d_configurationResolutions), d_allocator);
        MessageUtil::assignOptional(&d_configurationResolutionKey, std::move(rhs.d_configurationResolutionKey), d_allocator);
    }
    return *this;
}

void ResolveContentResponseValue::reset()
{
    d_resolutions.clear();
    d_resolutionKey.clear();
    d_expiryTime = kemt::DatetimeTz();
    d_cacheValid.reset();
    d_trace.reset();
    d_hasFailedDependency.reset();
    d_configurationResolutions.reset();
    d_configurationResolutionKey.reset();
}

std::ostream &ResolveContentResponseValue::print(std::ostream &stream,
                                                 int           level,
                                                 int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("resolutions", d_resolutions);
    printer.printAttribute("resolutionKey", d_resolutionKey);
    printer.printAttribute("expiryTime", d_expiryTime);
    printer.printAttribute("cacheValid", d_cacheValid);
    printer.printAttribute("trace", d_trace);
    printer.printAttribute("hasFailedDependency", d_hasFailedDependency);
    printer.printAttribute("configurationResolutions", d_configurationResolutions);
    printer.printAttribute("configurationResolutionKey", d_configurationResolutionKey);
    printer.end();
    return stream;
}

bool operator==(const ResolveContentResponseValue &lhs, const ResolveContentResponseValue &rhs)
{
    return lhs.resolutions() == rhs.resolutions()
           && lhs.resolutionKey() == rhs.resolutionKey()
           && lhs.expiryTime() == rhs.expiryTime()
           && lhs.cacheValid() == rhs.cacheValid()
           && lhs.trace() == rhs.trace()
           && lhs.hasFailedDependency() == rhs.hasFailedDependency()
           && lhs.configurationResolutions() == rhs.configurationResolutions()
           && lhs.configurationResolutionKey() == rhs.configurationResolutionKey();
}

std::ostream &operator<<(std::ostream &stream, const ResolveContentResponseValue &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
