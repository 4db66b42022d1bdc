#include <corvane_configurationresolution.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace corvane {

const char ConfigurationResolution::k_CLASS_NAME[] = "ConfigurationResolution";

const kofber::MemberInfo ConfigurationResolution::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "configurations", 14, "", kofber::FormattingMode::e_DEFAULT},
};

ConfigurationResolution::ConfigurationResolution(kyrma::Allocator *basicAllocator)
: ConfigurationResolution(MessageUtil::allocator(basicAllocator))
{
}

ConfigurationResolution::ConfigurationResolution(const allocator_type &allocator)
: Record(allocator)
, d_configurations(allocator)
{
}

ConfigurationResolution::ConfigurationResolution(const ConfigurationResolution &original, kyrma::Allocator *basicAllocator)
: ConfigurationResolution(original, MessageUtil::allocator(basicAllocator))
{
}

ConfigurationResolution::ConfigurationResolution(const ConfigurationResolution &original, const allocator_type &allocator)
: ConfigurationResolution(allocator)
{
    assignFields(original);
}

ConfigurationResolution::ConfigurationResolution(ConfigurationResolution &&original, const allocator_type &allocator)
: ConfigurationResolution(allocator)
{
    assignFields(std::move(original));
}

ConfigurationResolution &ConfigurationResolution::operator=(const ConfigurationResolution &rhs)
{
    assignFields(rhs);
    return *this;
}

ConfigurationResolution &ConfigurationResolution::operator=(ConfigurationResolution &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &ConfigurationResolution::print(std::ostream &stream,
                                             int           level,
                                             int           spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
