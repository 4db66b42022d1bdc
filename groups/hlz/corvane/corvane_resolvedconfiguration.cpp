#include <corvane_resolvedconfiguration.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char ResolvedConfiguration::k_CLASS_NAME[] = "ResolvedConfiguration";

const kofber::MemberInfo ResolvedConfiguration::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "configurationId", 15, "", kofber::FormattingMode::e_DEC},
    {1, "data", 4, "", kofber::FormattingMode::e_HEX},
};

const kofber::MemberInfo *ResolvedConfiguration::lookupAttributeInfo(int id)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, id);
}

const kofber::MemberInfo *ResolvedConfiguration::lookupAttributeInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, name, nameLength);
}

ResolvedConfiguration::ResolvedConfiguration(kyrma::Allocator *basicAllocator)
: ResolvedConfiguration(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolvedConfiguration::ResolvedConfiguration(const allocator_type &allocator)
: d_allocator(allocator)
, d_configurationId(0)
, d_data(allocator)
{
}

ResolvedConfiguration::ResolvedConfiguration(const ResolvedConfiguration &original, kyrma::Allocator *basicAllocator)
: ResolvedConfiguration(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolvedConfiguration::ResolvedConfiguration(const ResolvedConfiguration &original, const allocator_type &allocator)
: d_allocator(allocator)
, d_configurationId(original.d_configurationId)
, d_data(original.d_data, allocator)
{
}

ResolvedConfiguration::ResolvedConfiguration(ResolvedConfiguration &&original, const allocator_type &allocator)
: d_allocator(allocator)
, d_configurationId(original.d_configurationId)
, d_data(std::move(original.d_data), allocator)
{
}

ResolvedConfiguration::~ResolvedConfiguration() = default;

ResolvedConfiguration &ResolvedConfiguration::operator=(const ResolvedConfiguration &rhs)
{
    if (this != &rhs) {
        d_configurationId = rhs.d_configurationId;
        d_data = rhs.d_data;
    }
    return *this;
}

ResolvedConfiguration &ResolvedConfiguration::operator=(ResolvedConfiguration &&rhs)
{
    if (this != &rhs) {
        d_configurationId = std::move(rhs.d_configurationId);
        d_data = std::move(rhs.d_data);
    }
    return *this;
}

void ResolvedConfiguration::reset()
{
    d_configurationId = 0;
    d_data.clear();
}

std::ostream &ResolvedConfiguration::print(std::ostream &stream,
                                           int           level,
                                           int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("configurationId", d_configurationId);
    MessageUtil::printBytes(printer, "data", d_data);
    printer.end();
    return stream;
}

bool operator==(const ResolvedConfiguration &lhs, const ResolvedConfiguration &rhs)
{
    return lhs.configurationId() == rhs.configurationId()
           && lhs.data() == rhs.data();
}

std::ostream &operator<<(std::ostream &stream, const ResolvedConfiguration &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
