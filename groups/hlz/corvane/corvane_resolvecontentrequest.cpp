/*
 * Builds, copies, assigns and prints the request record. Construction goes in two steps: one
 * constructor puts each field at its default in the chosen allocator, then the copying and moving
 * forms overwrite the fields through assignFields. Both assignments use that same call, so a field
 * missing from fields() would be left out of copies as well.
 */
#include <corvane_resolvecontentrequest.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace corvane {

const char ResolveContentRequest::k_CLASS_NAME[] = "ResolveContentRequest";

// The ids equal the row positions and the e_ATTRIBUTE_ID_ enumerators: row 3 is "cacheVerifyKey",
// id 3, length 14.
const kofber::MemberInfo ResolveContentRequest::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "content", 7, "", kofber::FormattingMode::e_DEFAULT},
    {1, "options", 7, "", kofber::FormattingMode::e_DEFAULT},
    {2, "resolutionKey", 13, "", kofber::FormattingMode::e_TEXT},
    {3, "cacheVerifyKey", 14, "", kofber::FormattingMode::e_TEXT},
    {4, "getConfigurations", 17, "", kofber::FormattingMode::e_TEXT},
    {5, "configurationResolutionKey", 26, "", kofber::FormattingMode::e_TEXT},
};

// A request declared without arguments comes through here with a null pointer; converting it first
// lets one initialiser list serve both forms.
ResolveContentRequest::ResolveContentRequest(kyrma::Allocator *basicAllocator)
: ResolveContentRequest(MessageUtil::allocator(basicAllocator))
{
}

// The four optionals start absent, which is a different state from present but empty, or, for
// getConfigurations, from false.
ResolveContentRequest::ResolveContentRequest(const allocator_type &allocator)
: Record(allocator)
, d_content(allocator)
, d_options(allocator)
, d_resolutionKey()
, d_cacheVerifyKey()
, d_getConfigurations()
, d_configurationResolutionKey()
{
}

ResolveContentRequest::ResolveContentRequest(const ResolveContentRequest &original, kyrma::Allocator *basicAllocator)
: ResolveContentRequest(original, MessageUtil::allocator(basicAllocator))
{
}

ResolveContentRequest::ResolveContentRequest(const ResolveContentRequest &original, const allocator_type &allocator)
: ResolveContentRequest(allocator)
{
    assignFields(original);
}

ResolveContentRequest::ResolveContentRequest(ResolveContentRequest &&original, const allocator_type &allocator)
: ResolveContentRequest(allocator)
{
    assignFields(std::move(original));
}

ResolveContentRequest &ResolveContentRequest::operator=(const ResolveContentRequest &rhs)
{
    assignFields(rhs);
    return *this;
}

ResolveContentRequest &ResolveContentRequest::operator=(ResolveContentRequest &&rhs)
{
    // `rhs` has a name and is therefore an lvalue; without std::move the fields would be copied.
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &ResolveContentRequest::print(std::ostream &stream,
                                           int           level,
                                           int           spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
