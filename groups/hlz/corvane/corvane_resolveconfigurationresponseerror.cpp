#include <corvane_resolveconfigurationresponseerror.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char ResolveConfigurationResponseError::k_CLASS_NAME[] = "ResolveConfigurationResponseError";

const kofber::MemberInfo ResolveConfigurationResponseError::k_SELECTION_INFO[k_NUM_SELECTIONS] = {
    {0, "generic", 7, "", kofber::FormattingMode::e_TEXT},
    {1, "resolution", 10, "", kofber::FormattingMode::e_DEFAULT},
};

const kofber::MemberInfo *ResolveConfigurationResponseError::lookupSelectionInfo(int id)
{
    return MessageUtil::lookup(k_SELECTION_INFO, k_NUM_SELECTIONS, id);
}

const kofber::MemberInfo *ResolveConfigurationResponseError::lookupSelectionInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_SELECTION_INFO, k_NUM_SELECTIONS, name, nameLength);
}

ResolveConfigurationResponseError::ResolveConfigurationResponseError(kyrma::Allocator *basicAllocator)
: ResolveConfigurationResponseError(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolveConfigurationResponseError::ResolveConfigurationResponseError(const allocator_type &allocator)
: d_allocator(allocator)
{
}

ResolveConfigurationResponseError::ResolveConfigurationResponseError(const ResolveConfigurationResponseError &original, kyrma::Allocator *basicAllocator)
: ResolveConfigurationResponseError(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolveConfigurationResponseError::ResolveConfigurationResponseError(const ResolveConfigurationResponseError &original, const allocator_type &allocator)
: d_allocator(allocator)
{
    assign(original);
}

ResolveConfigurationResponseError::ResolveConfigurationResponseError(ResolveConfigurationResponseError &&original, const allocator_type &allocator)
: d_allocator(allocator)
{
    assign(std::move(original));
}

ResolveConfigurationResponseError::~ResolveConfigurationResponseError() = default;

ResolveConfigurationResponseError &ResolveConfigurationResponseError::operator=(const ResolveConfigurationResponseError &rhs)
{
    if (this != &rhs) {
        assign(rhs);
    }
    return *this;
}

ResolveConfigurationResponseError &ResolveConfigurationResponseError::operator=(ResolveConfigurationResponseError &&rhs)
{
    if (this != &rhs) {
        assign(std::move(rhs));
    }
    return *this;
}

void ResolveConfigurationResponseError::assign(const ResolveConfigurationResponseError &other)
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

void ResolveConfigurationResponseError::assign(ResolveConfigurationResponseError &&other)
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

void ResolveConfigurationResponseError::reset()
{
    d_selection.emplace<0>();
}

int ResolveConfigurationResponseError::makeSelection(int id)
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

int ResolveConfigurationResponseError::makeSelection(const char *name, int nameLength)
{
    const kofber::MemberInfo *info = lookupSelectionInfo(name, nameLength);
    return info ? makeSelection(info->id) : -1;
}

std::pmr::string &ResolveConfigurationResponseError::makeGeneric()
{
    return d_selection.emplace<1>(d_allocator);
}

std::pmr::string &ResolveConfigurationResponseError::makeGeneric(const std::pmr::string &value)
{
    return d_selection.emplace<1>(value, d_allocator);
}

ResolutionError &ResolveConfigurationResponseError::makeResolution()
{
    return d_selection.emplace<2>(d_allocator);
}

ResolutionError &ResolveConfigurationResponseError::makeResolution(const ResolutionError &value)
{
    return d_selection.emplace<2>(value, d_allocator);
}

const char *ResolveConfigurationResponseError::selectionName() const
{
    const kofber::MemberInfo *info = lookupSelectionInfo(selectionId());
    return info ? info->name : nullptr;
}

std::ostream &ResolveConfigurationResponseError::print(std::ostream &stream, int level,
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

bool operator==(const ResolveConfigurationResponseError &lhs, const ResolveConfigurationResponseError &rhs)
{
    if (lhs.selectionId() != rhs.selectionId()) {
        return false;
    }
    switch (lhs.selectionId()) {
      case ResolveConfigurationResponseError::e_SELECTION_ID_GENERIC:
        return lhs.generic() == rhs.generic();
      case ResolveConfigurationResponseError::e_SELECTION_ID_RESOLUTION:
        return lhs.resolution() == rhs.resolution();
      default:
        return true;
    }
}

std::ostream &operator<<(std::ostream &stream, const ResolveConfigurationResponseError &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
