/*
 * Defines the attribute table, construction, assignment and printing of the archive header. The
 * constructors that take a raw allocator pointer turn it into an `allocator_type` and delegate,
 * and copies first build an empty header in the target allocator and then assign the attributes.
 */
#include <nyqt_archiveheader.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace nyqt {

const char ArchiveHeader::k_CLASS_NAME[] = "ArchiveHeader";

// The position, the id and the order of `fields()` must agree, and the third value must be the
// length of the name, as 7 for "version".
const kofber::MemberInfo ArchiveHeader::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "version", 7, "", kofber::FormattingMode::e_TEXT},
    {1, "startLocalTime", 14, "", kofber::FormattingMode::e_DEFAULT},
    {2, "startTimestamp", 14, "", kofber::FormattingMode::e_DEC},
    {3, "timestampFrequency", 18, "", kofber::FormattingMode::e_DEC},
};

ArchiveHeader::ArchiveHeader(kyrma::Allocator *basicAllocator)
: ArchiveHeader(corvane::MessageUtil::allocator(basicAllocator))
{
}

// The integers need their explicit zeros, as they would otherwise start indeterminate.
ArchiveHeader::ArchiveHeader(const allocator_type &allocator)
: Record(allocator)
, d_version(allocator)
, d_startLocalTime()
, d_startTimestamp(0)
, d_timestampFrequency(0)
{
}

ArchiveHeader::ArchiveHeader(const ArchiveHeader &original, kyrma::Allocator *basicAllocator)
: ArchiveHeader(original, corvane::MessageUtil::allocator(basicAllocator))
{
}

ArchiveHeader::ArchiveHeader(const ArchiveHeader &original, const allocator_type &allocator)
: ArchiveHeader(allocator)
{
    // Assigning after construction keeps `d_version` in the allocator given rather than in that of
    // `original`.
    assignFields(original);
}

// Here `d_version` takes over the allocator of `original` along with its text.
ArchiveHeader::ArchiveHeader(ArchiveHeader &&original) noexcept = default;

// Not `noexcept`, unlike the move above: a pmr string moved between unequal memory resources has
// to copy its text.
ArchiveHeader::ArchiveHeader(ArchiveHeader &&original, const allocator_type &allocator)
: ArchiveHeader(allocator)
{
    assignFields(std::move(original));
}

ArchiveHeader::~ArchiveHeader() = default;

ArchiveHeader &ArchiveHeader::operator=(const ArchiveHeader &rhs)
{
    assignFields(rhs);
    return *this;
}

ArchiveHeader &ArchiveHeader::operator=(ArchiveHeader &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &ArchiveHeader::print(std::ostream &stream, int level,
                                   int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace nyqt
