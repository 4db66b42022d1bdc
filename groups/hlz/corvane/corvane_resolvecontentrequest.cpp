#include <corvane_resolvecontentrequest.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char ResolveContentRequest::k_CLASS_NAME[] = "ResolveContentRequest";

const kofber::MemberInfo ResolveContentRequest::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "content", 7, "", kofber::FormattingMode::e_DEFAULT},
    {1, "options", 7, "", kofber::FormattingMode::e_DEFAULT},
    {2, "resolutionKey", 13, "", kofber::FormattingMode::e_TEXT},
    {3, "cacheVerifyKey", 14, "", kofber::FormattingMode::e_TEXT},
    {4, "getConfigurations", 17, "", kofber::FormattingMode::e_TEXT},
    {5, "configurationResolutionKey", 26, "", kofber::FormattingMode::e_TEXT},
};

const kofber::MemberInfo *ResolveContentRequest::lookupAttributeInfo(int id)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, id);
}

const kofber::MemberInfo *ResolveContentRequest::lookupAttributeInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, name, nameLength);
}

ResolveContentRequest::ResolveContentRequest(kyrma::Allocator *basicAllocator)
: ResolveContentRequest(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolveContentRequest::ResolveContentRequest(const allocator_type &allocator)
: d_allocator(allocator)
, d_content(allocator)
, d_options(allocator)
, d_resolutionKey()
, d_cacheVerifyKey()
, d_getConfigurations()
, d_configurationResolutionKey()
{
}

ResolveContentRequest::ResolveContentRequest(const ResolveContentRequest &original, kyrma::Allocator *basicAllocator)
: ResolveContentRequest(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolveContentRequest::ResolveContentRequest(const ResolveContentRequest &original, const allocator_type &allocator)
: d_allocator(allocator)
, d_content(original.d_content, allocator)
, d_options(original.d_options, allocator)
, d_resolutionKey(MessageUtil::copyOptional(original.d_resolutionKey, allocator))
, d_cacheVerifyKey(MessageUtil::copyOptional(original.d_cacheVerifyKey, allocator))
, d_getConfigurations(original.d_getConfigurations)
, d_configurationResolutionKey(MessageUtil::copyOptional(original.d_configurationResolutionKey, allocator))
{
}

ResolveContentRequest::ResolveContentRequest(ResolveContentRequest &&original, const allocator_type &allocator)
: d_allocator(allocator)
, d_content(std::move(original.d_content), allocator)
, d_options(std::move(original.d_options), allocator)
, d_resolutionKey(MessageUtil::moveOptional(std::move(original.d_resolutionKey), allocator))
, d_cacheVerifyKey(MessageUtil::moveOptional(std::move(original.d_cacheVerifyKey), allocator))
, d_getConfigurations(original.d_getConfigurations)
, d_configurationResolutionKey(MessageUtil::moveOptional(std::move(original.d_configurationResolutionKey), allocator))
{
}

ResolveContentRequest::~ResolveContentRequest() = default;

ResolveContentRequest &ResolveContentRequest::operator=(const ResolveContentRequest &rhs)
{
    if (this != &rhs) {
        d_content = rhs.d_content;
        d_options = rhs.d_options;
        MessageUtil::assignOptional(&d_resolutionKey, rhs.d_resolutionKey, d_allocator);
        MessageUtil::assignOptional(&d_cacheVerifyKey, rhs.d_cacheVerifyKey, d_allocator);
        d_getConfigurations = rhs.d_getConfigurations;
        MessageUtil::assignOptional(&d_configurationResolutionKey, rhs.d_configurationResolutionKey, d_allocator);
    }
    return *this;
}

ResolveContentRequest &ResolveContentRequest::operator=(ResolveContentRequest &&rhs)
{
    if (this != &rhs) {
        d_content = std::move(rhs.d_content);
        d_options = std::move(rhs.d_options);
        MessageUtil::assignOptional(&d_resolutionKey, std::move(rhs.d_resolutionKey), d_allocator);
        MessageUtil::assignOptional(&d_cacheVerifyKey, std::move(rhs.d_cacheVerifyKey), d_allocator);
        d_getConfigurations = std::move(rhs.d_getConfigurations);
        MessageUtil::assignOptional(&d_configurationResolutionKey, std::move(rhs.d_configurationResolutionKey), d_allocator);
    }
    return *this;
}

void ResolveContentRequest::reset()
{
    d_content.clear();
    d_options.reset();
    d_resolutionKey.reset();
    d_cacheVerifyKey.reset();
    d_getConfigurations.reset();
    d_configurationResolutionKey.reset();
}

std::ostream &ResolveContentRequest::print(std::ostream &stream,
                                           int           level,
                                           int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("content", d_content);
    printer.printAttribute("options", d_options);
    printer.printAttribute("resolutionKey", d_resolutionKey);
    printer.printAttribute("cacheVerifyKey", d_cacheVerifyKey);
    printer.printAttribute("getConfigurations", d_getConfigurations);
    printer.printAttribute("configurationResolutionKey", d_configurationResolutionKey);
    printer.end();
    return stream;
}

bool operator==(const ResolveContentRequest &lhs, const ResolveContentRequest &rhs)
{
    return lhs.content() == rhs.content()
           && lhs.options() == rhs.options()
           && lhs.resolutionKey() == rhs.resolutionKey()
           && lhs.cacheVerifyKey() == rhs.cacheVerifyKey()
           && lhs.getConfigurations() == rhs.getConfigurations()
           && lhs.configurationResolutionKey() == rhs.configurationResolutionKey();
}

std::ostream &operator<<(std::ostream &stream, const ResolveContentRequest &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
