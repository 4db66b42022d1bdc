#include <corvane_resolveconfigurationrequest.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char ResolveConfigurationRequest::k_CLASS_NAME[] = "ResolveConfigurationRequest";

const kofber::MemberInfo ResolveConfigurationRequest::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "releaseGroups", 13, "", kofber::FormattingMode::e_DEFAULT},
    {1, "options", 7, "", kofber::FormattingMode::e_DEFAULT},
    {2, "configurationResolutionKey", 26, "", kofber::FormattingMode::e_TEXT},
    {3, "cacheVerifyKey", 14, "", kofber::FormattingMode::e_TEXT},
};

const kofber::MemberInfo *ResolveConfigurationRequest::lookupAttributeInfo(int id)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, id);
}

const kofber::MemberInfo *ResolveConfigurationRequest::lookupAttributeInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, name, nameLength);
}

ResolveConfigurationRequest::ResolveConfigurationRequest(kyrma::Allocator *basicAllocator)
: ResolveConfigurationRequest(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolveConfigurationRequest::ResolveConfigurationRequest(const allocator_type &allocator)
: d_allocator(allocator)
, d_releaseGroups(allocator)
, d_options(allocator)
, d_configurationResolutionKey()
, d_cacheVerifyKey()
{
}

ResolveConfigurationRequest::ResolveConfigurationRequest(const ResolveConfigurationRequest &original, kyrma::Allocator *basicAllocator)
: ResolveConfigurationRequest(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolveConfigurationRequest::ResolveConfigurationRequest(const ResolveConfigurationRequest &original, const allocator_type &allocator)
: d_allocator(allocator)
, d_releaseGroups(original.d_releaseGroups, allocator)
, d_options(original.d_options, allocator)
, d_configurationResolutionKey(MessageUtil::copyOptional(original.d_configurationResolutionKey, allocator))
, d_cacheVerifyKey(MessageUtil::copyOptional(original.d_cacheVerifyKey, allocator))
{
}

ResolveConfigurationRequest::ResolveConfigurationRequest(ResolveConfigurationRequest &&original, const allocator_type &allocator)
: d_allocator(allocator)
, d_releaseGroups(std::move(original.d_releaseGroups), allocator)
, d_options(std::move(original.d_options), allocator)
, d_configurationResolutionKey(MessageUtil::moveOptional(std::move(original.d_configurationResolutionKey), allocator))
, d_cacheVerifyKey(MessageUtil::moveOptional(std::move(original.d_cacheVerifyKey), allocator))
{
}

ResolveConfigurationRequest::~ResolveConfigurationRequest() = default;

ResolveConfigurationRequest &ResolveConfigurationRequest::operator=(const ResolveConfigurationRequest &rhs)
{
    if (this != &rhs) {
        d_releaseGroups = rhs.d_releaseGroups;
        d_options = rhs.d_options;
        MessageUtil::assignOptional(&d_configurationResolutionKey, rhs.d_configurationResolutionKey, d_allocator);
        MessageUtil::assignOptional(&d_cacheVerifyKey, rhs.d_cacheVerifyKey, d_allocator);
    }
    return *this;
}

ResolveConfigurationRequest &ResolveConfigurationRequest::operator=(ResolveConfigurationRequest &&rhs)
{
    if (this != &rhs) {
        d_releaseGroups = std::move(rhs.d_releaseGroups);
        d_options = std::move(rhs.d_options);
        MessageUtil::assignOptional(&d_configurationResolutionKey, std::move(rhs.d_configurationResolutionKey), d_allocator);
        MessageUtil::assignOptional(&d_cacheVerifyKey, std::move(rhs.d_cacheVerifyKey), d_allocator);
    }
    return *this;
}

void ResolveConfigurationRequest::reset()
{
    d_releaseGroups.clear();
    d_options.reset();
    d_configurationResolutionKey.reset();
    d_cacheVerifyKey.reset();
}

std::ostream &ResolveConfigurationRequest::print(std::ostream &stream,
                                                 int           level,
                                                 int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("releaseGroups", d_releaseGroups);
    printer.printAttribute("options", d_options);
    printer.printAttribute("configurationResolutionKey", d_configurationResolutionKey);
    printer.printAttribute("cacheVerifyKey", d_cacheVerifyKey);
    printer.end();
    return stream;
}

bool operator==(const ResolveConfigurationRequest &lhs, const ResolveConfigurationRequest &rhs)
{
    return lhs.releaseGroups() == rhs.releaseGroups()
           && lhs.options() == rhs.options()
           && lhs.configurationResolutionKey() == rhs.configurationResolutionKey()
           && lhs.cacheVerifyKey() == rhs.cacheVerifyKey();
}

std::ostream &operator<<(std::ostream &stream, const ResolveConfigurationRequest &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
