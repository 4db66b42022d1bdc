#include <corvane_configurationresolution.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char ConfigurationResolution::k_CLASS_NAME[] = "ConfigurationResolution";

const kofber::MemberInfo ConfigurationResolution::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "configurations", 14, "", kofber::FormattingMode::e_DEFAULT},
};

const kofber::MemberInfo *ConfigurationResolution::lookupAttributeInfo(int id)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, id);
}

const kofber::MemberInfo *ConfigurationResolution::lookupAttributeInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, name, nameLength);
}

ConfigurationResolution::ConfigurationResolution(kyrma::Allocator *basicAllocator)
: ConfigurationResolution(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ConfigurationResolution::ConfigurationResolution(const allocator_type &allocator)
: d_allocator(allocator)
, d_configurations(allocator)
{
}

ConfigurationResolution::ConfigurationResolution(const ConfigurationResolution &original, kyrma::Allocator *basicAllocator)
: ConfigurationResolution(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ConfigurationResolution::ConfigurationResolution(const ConfigurationResolution &original, const allocator_type &allocator)
: d_allocator(allocator)
, d_configurations(original.d_configurations, allocator)
{
}

ConfigurationResolution::ConfigurationResolution(ConfigurationResolution &&original, const allocator_type &allocator)
: d_allocator(allocator)
, d_configurations(std::move(original.d_configurations), allocator)
{
}

ConfigurationResolution::~ConfigurationResolution() = default;

ConfigurationResolution &ConfigurationResolution::operator=(const ConfigurationResolution &rhs)
{
    if (this != &rhs) {
        d_configurations = rhs.d_configurations;
    }
    return *this;
}

ConfigurationResolution &ConfigurationResolution::operator=(ConfigurationResolution &&rhs)
{
    if (this != &rhs) {
        d_configurations = std::move(rhs.d_configurations);
    }
    return *this;
}

void ConfigurationResolution::reset()
{
    d_configurations.clear();
}

std::ostream &ConfigurationResolution::print(std::ostream &stream,
                                             int           level,
                                             int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("configurations", d_configurations);
    printer.end();
    return stream;
}

bool operator==(const ConfigurationResolution &lhs, const ConfigurationResolution &rhs)
{
    return lhs.configurations() == rhs.configurations();
}

std::ostream &operator<<(std::ostream &stream, const ConfigurationResolution &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
