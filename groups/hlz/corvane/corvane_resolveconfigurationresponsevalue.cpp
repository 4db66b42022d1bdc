#include <corvane_resolveconfigurationresponsevalue.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char ResolveConfigurationResponseValue::k_CLASS_NAME[] = "ResolveConfigurationResponseValue";

const kofber::MemberInfo ResolveConfigurationResponseValue::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "configurationResolutionKey", 26, "", kofber::FormattingMode::e_TEXT},
    {1, "expiryTime", 10, "", kofber::FormattingMode::e_DEFAULT},
    {2, "cacheValid", 10, "", kofber::FormattingMode::e_TEXT},
    {3, "trace", 5, "", kofber::FormattingMode::e_DEFAULT},
    {4, "configurationResolutions", 24, "", kofber::FormattingMode::e_DEFAULT},
};

const kofber::MemberInfo *ResolveConfigurationResponseValue::lookupAttributeInfo(int id)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, id);
}

const kofber::MemberInfo *ResolveConfigurationResponseValue::lookupAttributeInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, name, nameLength);
}

ResolveConfigurationResponseValue::ResolveConfigurationResponseValue(kyrma::Allocator *basicAllocator)
: ResolveConfigurationResponseValue(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolveConfigurationResponseValue::ResolveConfigurationResponseValue(const allocator_type &allocator)
: d_allocator(allocator)
, d_configurationResolutionKey(allocator)
, d_expiryTime(kemt::DatetimeTz())
, d_cacheValid()
, d_trace()
, d_configurationResolutions()
{
}

ResolveConfigurationResponseValue::ResolveConfigurationResponseValue(const ResolveConfigurationResponseValue &original, kyrma::Allocator *basicAllocator)
: ResolveConfigurationResponseValue(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolveConfigurationResponseValue::ResolveConfigurationResponseValue(const ResolveConfigurationResponseValue &original, const allocator_type &allocator)
: d_allocator(allocator)
, d_configurationResolutionKey(original.d_configurationResolutionKey, allocator)
, d_expiryTime(original.d_expiryTime)
, d_cacheValid(original.d_cacheValid)
, d_trace(MessageUtil::copyOptional(original.d_trace, allocator))
, d_configurationResolutions(MessageUtil::copyOptional(original.d_configurationResolutions, allocator))
{
}

ResolveConfigurationResponseValue::ResolveConfigurationResponseValue(ResolveConfigurationResponseValue &&original, const allocator_type &allocator)
: d_allocator(allocator)
, d_configurationResolutionKey(std::move(original.d_configurationResolutionKey), allocator)
, d_expiryTime(original.d_expiryTime)
, d_cacheValid(original.d_cacheValid)
, d_trace(MessageUtil::moveOptional(std::move(original.d_trace), allocator))
, d_configurationResolutions(MessageUtil::moveOptional(std::move(original.d_configurationResolutions), allocator))
{
}

ResolveConfigurationResponseValue::~ResolveConfigurationResponseValue() = default;

ResolveConfigurationResponseValue &ResolveConfigurationResponseValue::operator=(const ResolveConfigurationResponseValue &rhs)
{
    if (this != &rhs) {
        d_configurationResolutionKey = rhs.d_configurationResolutionKey;
        d_expiryTime = rhs.d_expiryTime;
        d_cacheValid = rhs.d_cacheValid;
        MessageUtil::assignOptional(&d_trace, rhs.d_trace, d_allocator);
        MessageUtil::assignOptional(&d_configurationResolutions, rhs.d_configurationResolutions, d_allocator);
    }
    return *this;
}

ResolveConfigurationResponseValue &ResolveConfigurationResponseValue::operator=(ResolveConfigurationResponseValue &&rhs)
{
    if (this != &rhs) {
        d_configurationResolutionKey = std::move(rhs.d_configurationResolutionKey);
        d_expiryTime = std::move(rhs.d_expiryTime);
        d_cacheValid = std::move(rhs.d_cacheValid);
        MessageUtil::assignOptional(&d_trace, std::move(rhs.d_trace), d_allocator);
        MessageUtil::assignOptional(&d_configurationResolutions, std::move(rhs.d_configurationResolutions), d_allocator);
    }
    return *this;
}

void ResolveConfigurationResponseValue::reset()
{
    d_configurationResolutionKey.clear();
    d_expiryTime = kemt::DatetimeTz();
    d_cacheValid.reset();
    d_trace.reset();
    d_configurationResolutions.reset();
}

std::ostream &ResolveConfigurationResponseValue::print(std::ostream &stream,
                                                       int           level,
                                                       int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("configurationResolutionKey", d_configurationResolutionKey);
    printer.printAttribute("expiryTime", d_expiryTime);
    printer.printAttribute("cacheValid", d_cacheValid);
    printer.printAttribute("trace", d_trace);
    printer.printAttribute("configurationResolutions", d_configurationResolutions);
    printer.end();
    return stream;
}

bool operator==(const ResolveConfigurationResponseValue &lhs, const ResolveConfigurationResponseValue &rhs)
{
    return lhs.configurationResolutionKey() == rhs.configurationResolutionKey()
           && lhs.expiryTime() == rhs.expiryTime()
           && lhs.cacheValid() == rhs.cacheValid()
           && lhs.trace() == rhs.trace()
           && lhs.configurationResolutions() == rhs.configurationResolutions();
}

std::ostream &operator<<(std::ostream &stream, const ResolveConfigurationResponseValue &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
