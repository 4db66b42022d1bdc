#include <corvane_resolutionreleasegroup.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char ResolutionReleaseGroup::k_CLASS_NAME[] = "ResolutionReleaseGroup";

const kofber::MemberInfo ResolutionReleaseGroup::k_SELECTION_INFO[k_NUM_SELECTIONS] = {
    {0, "name", 4, "", kofber::FormattingMode::e_TEXT},
    {1, "id", 2, "", kofber::FormattingMode::e_DEC},
};

const kofber::MemberInfo *ResolutionReleaseGroup::lookupSelectionInfo(int id)
{
    return MessageUtil::lookup(k_SELECTION_INFO, k_NUM_SELECTIONS, id);
}

const kofber::MemberInfo *ResolutionReleaseGroup::lookupSelectionInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_SELECTION_INFO, k_NUM_SELECTIONS, name, nameLength);
}

ResolutionReleaseGroup::ResolutionReleaseGroup(kyrma::Allocator *basicAllocator)
: ResolutionReleaseGroup(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolutionReleaseGroup::ResolutionReleaseGroup(const allocator_type &allocator)
: d_allocator(allocator)
{
}

ResolutionReleaseGroup::ResolutionReleaseGroup(const ResolutionReleaseGroup &original, kyrma::Allocator *basicAllocator)
: ResolutionReleaseGroup(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolutionReleaseGroup::ResolutionReleaseGroup(const ResolutionReleaseGroup &original, const allocator_type &allocator)
: d_allocator(allocator)
{
    assign(original);
}

ResolutionReleaseGroup::ResolutionReleaseGroup(ResolutionReleaseGroup &&original, const allocator_type &allocator)
: d_allocator(allocator)
{
    assign(std::move(original));
}

ResolutionReleaseGroup::~ResolutionReleaseGroup() = default;

ResolutionReleaseGroup &ResolutionReleaseGroup::operator=(const ResolutionReleaseGroup &rhs)
{
    if (this != &rhs) {
        assign(rhs);
    }
    return *this;
}

ResolutionReleaseGroup &ResolutionReleaseGroup::operator=(ResolutionReleaseGroup &&rhs)
{
    if (this != &rhs) {
        assign(std::move(rhs));
    }
    return *this;
}

void ResolutionReleaseGroup::assign(const ResolutionReleaseGroup &other)
{
    switch (other.selectionId()) {
      case e_SELECTION_ID_NAME:
        d_selection.emplace<1>(other.name(), d_allocator);
        break;
      case e_SELECTION_ID_ID:
        d_selection.emplace<2>(other.id());
        break;
      default:
        d_selection.emplace<0>();
    }
}

void ResolutionReleaseGroup::assign(ResolutionReleaseGroup &&other)
{
    switch (other.selectionId()) {
      case e_SELECTION_ID_NAME:
        d_selection.emplace<1>(std::move(other.name()), d_allocator);
        break;
      case e_SELECTION_ID_ID:
        d_selection.emplace<2>(std::move(other.id()));
        break;
      default:
        d_selection.emplace<0>();
    }
}

void ResolutionReleaseGroup::reset()
{
    d_selection.emplace<0>();
}

int ResolutionReleaseGroup::makeSelection(int id)
{
    switch (id) {
      case e_SELECTION_ID_NAME:
        makeName();
        return 0;
      case e_SELECTION_ID_ID:
        makeId();
        return 0;
      default:
        return -1;
    }
}

int ResolutionReleaseGroup::makeSelection(const char *name, int nameLength)
{
    const kofber::MemberInfo *info = lookupSelectionInfo(name, nameLength);
    return info ? makeSelection(info->id) : -1;
}

std::pmr::string &ResolutionReleaseGroup::makeName()
{
    return d_selection.emplace<1>(d_allocator);
}

std::pmr::string &ResolutionReleaseGroup::makeName(const std::pmr::string &value)
{
    return d_selection.emplace<1>(value, d_allocator);
}

std::int64_t &ResolutionReleaseGroup::makeId()
{
    return d_selection.emplace<2>(0);
}

std::int64_t &ResolutionReleaseGroup::makeId(const std::int64_t &value)
{
    return d_selection.emplace<2>(value);
}

const char *ResolutionReleaseGroup::selectionName() const
{
    const kofber::MemberInfo *info = lookupSelectionInfo(selectionId());
    return info ? info->name : nullptr;
}

std::ostream &ResolutionReleaseGroup::print(std::ostream &stream, int level,
                                            int spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    switch (selectionId()) {
      case e_SELECTION_ID_NAME:
        printer.printAttribute("name", name());
        break;
      case e_SELECTION_ID_ID:
        printer.printAttribute("id", id());
        break;
      default:
        MessageUtil::printUndefined(printer);
    }
    printer.end();
    return stream;
}

bool operator==(const ResolutionReleaseGroup &lhs, const ResolutionReleaseGroup &rhs)
{
    if (lhs.selectionId() != rhs.selectionId()) {
        return false;
    }
    switch (lhs.selectionId()) {
      case ResolutionReleaseGroup::e_SELECTION_ID_NAME:
        return lhs.name() == rhs.name();
      case ResolutionReleaseGroup::e_SELECTION_ID_ID:
        return lhs.id() == rhs.id();
      default:
        return true;
    }
}

std::ostream &operator<<(std::ostream &stream, const ResolutionReleaseGroup &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
