#include <corvane_resolvecontentresponseerror.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char ResolveContentResponseError::k_CLASS_NAME[] = "ResolveContentResponseError";

const kofber::MemberInfo ResolveContentResponseError::k_SELECTION_INFO[k_NUM_SELECTIONS] = {
    {0, "generic", 7, "", kofber::FormattingMode::e_TEXT},
    {1, "resolution", 10, "", kofber::FormattingMode::e_DEFAULT},
};

const kofber::MemberInfo *ResolveContentResponseError::lookupSelectionInfo(int id)
{
    return MessageUtil::lookup(k_SELECTION_INFO, k_NUM_SELECTIONS, id);
}

const kofber::MemberInfo *ResolveContentResponseError::lookupSelectionInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_SELECTION_INFO, k_NUM_SELECTIONS, name, nameLength);
}

ResolveContentResponseError::ResolveContentResponseError(kyrma::Allocator *basicAllocator)
: ResolveContentResponseError(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolveContentResponseError::ResolveContentResponseError(const allocator_type &allocator)
: d_allocator(allocator)
{
}

ResolveContentResponseError::ResolveContentResponseError(const ResolveContentResponseError &original, kyrma::Allocator *basicAllocator)
: ResolveContentResponseError(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolveContentResponseError::ResolveContentResponseError(const ResolveContentResponseError &original, const allocator_type &allocator)
: d_allocator(allocator)
{
    assign(original);
}

ResolveContentResponseError::ResolveContentResponseError(ResolveContentResponseError &&original, const allocator_type &allocator)
: d_allocator(allocator)
{
    assign(std::move(original));
}

ResolveContentResponseError::~ResolveContentResponseError() = default;

ResolveContentResponseError &ResolveContentResponseError::operator=(const ResolveContentResponseError &rhs)
{
    if (this != &rhs) {
        assign(rhs);
    }
    return *this;
}

ResolveContentResponseError &ResolveContentResponseError::operator=(ResolveContentResponseError &&rhs)
{
    if (this != &rhs) {
        assign(std::move(rhs));
    }
    return *this;
}

void ResolveContentResponseError::assign(const ResolveContentResponseError &other)
{
    switch (other.selectionId()) {
      case e_SELECTION_ID_GENERIC:
        d_selection.emplace<1>(other.generic(), d_allocator);
        break;
      case e_SELECTION_ID_RESOLUTION:
        d_selection.emplace<2>(other.resolution(), d_allocator);
        break;
      default:
        d_selection.emplace<0>();
    }
}

void ResolveContentResponseError::assign(ResolveContentResponseError &&other)
{
    switch (other.selectionId()) {
      case e_SELECTION_ID_GENERIC:
        d_selection.emplace<1>(std::move(other.generic()), d_allocator);
        break;
      case e_SELECTION_ID_RESOLUTION:
        d_selection.emplace<2>(std::move(other.resolution()), d_allocator);
        break;
      default:
        d_selection.emplace<0>();
    }
}

void ResolveContentResponseError::reset()
{
    d_selection.emplace<0>();
}

int ResolveContentResponseError::makeSelection(int id)
{
    switch (id) {
      case e_SELECTION_ID_GENERIC:
        makeGeneric();
        return 0;
      case e_SELECTION_ID_RESOLUTION:
        makeResolution();
        return 0;
      default:
        return -1;
    }
}

int ResolveContentResponseError::makeSelection(const char *name, int nameLength)
{
    const kofber::MemberInfo *info = lookupSelectionInfo(name, nameLength);
    return info ? makeSelection(info->id) : -1;
}

std::pmr::string &ResolveContentResponseError::makeGeneric()
{
    return d_selection.emplace<1>(d_allocator);
}

std::pmr::string &ResolveContentResponseError::makeGeneric(const std::pmr::string &value)
{
    return d_selection.emplace<1>(value, d_allocator);
}

ResolutionError &ResolveContentResponseError::makeResolution()
{
    return d_selection.emplace<2>(d_allocator);
}

ResolutionError &ResolveContentResponseError::makeResolution(const ResolutionError &value)
{
    return d_selection.emplace<2>(value, d_allocator);
}

const char *ResolveContentResponseError::selectionName() const
{
    const kofber::MemberInfo *info = lookupSelectionInfo(selectionId());
    return info ? info->name : nullptr;
}

std::ostream &ResolveContentResponseError::print(std::ostream &stream, int level,
                                                 int spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    switch (selectionId()) {
      case e_SELECTION_ID_GENERIC:
        printer.printAttribute("generic", generic());
        break;
      case e_SELECTION_ID_RESOLUTION:
        printer.printAttribute("resolution", resolution());
        break;
      default:
        MessageUtil::printUndefined(printer);
    }
    printer.end();
    return stream;
}

bool operator==(const ResolveContentResponseError &lhs, const ResolveContentResponseError &rhs)
{
    if (lhs.selectionId() != rhs.selectionId()) {
        return false;
    }
    switch (lhs.selectionId()) {
      case ResolveContentResponseError::e_SELECTION_ID_GENERIC:
        return lhs.generic() == rhs.generic();
      case ResolveContentResponseError::e_SELECTION_ID_RESOLUTION:
        return lhs.resolution() == rhs.resolution();
      default:
        return true;
    }
}

std::ostream &operator<<(std::ostream &stream, const ResolveContentResponseError &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
