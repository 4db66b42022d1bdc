#include <kiva_commandlineoptioninfo.h>

#include <konm_elemtype.h>

#include <kyrma_defaultallocator.h>

kiva_CommandLineOptionInfo::kiva_CommandLineOptionInfo(
                        std::string_view                      tag,
                        std::string_view                      name,
                        std::string_view                      description,
                        const kiva_CommandLineTypeInfo       &typeInfo,
                        const kiva_CommandLineOccurrenceInfo &occurrenceInfo,
                        kyrma::Allocator                     *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_tag(tag, d_allocator_p)
, d_name(name, d_allocator_p)
, d_description(description, d_allocator_p)
, d_typeInfo(typeInfo, d_allocator_p)
, d_occurrenceInfo(occurrenceInfo, d_allocator_p)
{
}

kiva_CommandLineOptionInfo::kiva_CommandLineOptionInfo(
                             const kiva_CommandLineOptionInfo &original,
                             kyrma::Allocator                 *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_tag(original.d_tag, d_allocator_p)
, d_name(original.d_name, d_allocator_p)
, d_description(original.d_description, d_allocator_p)
, d_typeInfo(original.d_typeInfo, d_allocator_p)
, d_occurrenceInfo(original.d_occurrenceInfo, d_allocator_p)
{
}

kiva_CommandLineOptionInfo &
kiva_CommandLineOptionInfo::operator=(const kiva_CommandLineOptionInfo &rhs)
{
    if (this != &rhs) {
        d_tag            = rhs.d_tag;
        d_name           = rhs.d_name;
        d_description    = rhs.d_description;
        d_typeInfo       = rhs.d_typeInfo;
        d_occurrenceInfo = rhs.d_occurrenceInfo;
    }
    return *this;
}

kiva_CommandLineOptionInfo::~kiva_CommandLineOptionInfo() = default;

void kiva_CommandLineOptionInfo::setName(std::string_view name)
{
    d_name.assign(name.data(), name.size());
}

bool kiva_CommandLineOptionInfo::isFlag() const
{
    return konm_ElemType::BOOL == d_typeInfo.type();
}

std::string_view kiva_CommandLineOptionInfo::longTag() const
{
    std::string_view tag(d_tag);
    return hasShortTag() ? tag.substr(2) : tag;
}
