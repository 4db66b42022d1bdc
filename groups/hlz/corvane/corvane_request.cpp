#include <corvane_request.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char Request::k_CLASS_NAME[] = "Request";

const kofber::MemberInfo Request::k_SELECTION_INFO[k_NUM_SELECTIONS] = {
    {0, "resolveContent", 14, "", kofber::FormattingMode::e_DEFAULT},
    {1, "resolveConfiguration", 20, "", kofber::FormattingMode::e_DEFAULT},
};

const kofber::MemberInfo *Request::lookupSelectionInfo(int id)
{
    return MessageUtil::lookup(k_SELECTION_INFO, k_NUM_SELECTIONS, id);
}

const kofber::MemberInfo *Request::lookupSelectionInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_SELECTION_INFO, k_NUM_SELECTIONS, name, nameLength);
}

Request::Request(kyrma::Allocator *basicAllocator)
: Request(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

Request::Request(const allocator_type &allocator)
: d_allocator(allocator)
{
}

Request::Request(const Request &original, kyrma::Allocator *basicAllocator)
: Request(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

Request::Request(const Request &original, const allocator_type &allocator)
: d_allocator(allocator)
{
    assign(original);
}

Request::Request(Request &&original, const allocator_type &allocator)
: d_allocator(allocator)
{
    assign(std::move(original));
}

Request::~Request() = default;

Request &Request::operator=(const Request &rhs)
{
    if (this != &rhs) {
        assign(rhs);
    }
    return *this;
}

Request &Request::operator=(Request &&rhs)
{
    if (this != &rhs) {
        assign(std::move(rhs));
    }
    return *this;
}

void Request::assign(const Request &other)
{
    switch (other.selectionId()) {
      case e_SELECTION_ID_RESOLVE_CONTENT:
        d_selection.emplace<1>(other.resolveContent(), d_allocator);
        break;
      case e_SELECTION_ID_RESOLVE_CONFIGURATION:
        d_selection.emplace<2>(other.resolveConfiguration(), d_allocator);
        break;
      default:
        d_selection.emplace<0>();
    }
}

void Request::assign(Request &&other)
{
    switch (other.selectionId()) {
      case e_SELECTION_ID_RESOLVE_CONTENT:
        d_selection.emplace<1>(std::move(other.resolveContent()), d_allocator);
        break;
      case e_SELECTION_ID_RESOLVE_CONFIGURATION:
        d_selection.emplace<2>(std::move(other.resolveConfiguration()), d_allocator);
        break;
      default:
        d_selection.emplace<0>();
    }
}

void Request::reset()
{
    d_selection.emplace<0>();
}

int Request::makeSelection(int id)
{
    switch (id) {
      case e_SELECTION_ID_RESOLVE_CONTENT:
        makeResolveContent();
        return 0;
      case e_SELECTION_ID_RESOLVE_CONFIGURATION:
        makeResolveConfiguration();
        return 0;
      default:
        return -1;
    }
}

int Request::makeSelection(const char *name, int nameLength)
{
    const kofber::MemberInfo *info = lookupSelectionInfo(name, nameLength);
    return info ? makeSelection(info->id) : -1;
}

ResolveContentRequest &Request::makeResolveContent()
{
    return d_selection.emplace<1>(d_allocator);
}

ResolveContentRequest &Request::makeResolveContent(const ResolveContentRequest &value)
{
    return d_selection.emplace<1>(value, d_allocator);
}

ResolveConfigurationRequest &Request::makeResolveConfiguration()
{
    return d_selection.emplace<2>(d_allocator);
}

ResolveConfigurationRequest &Request::makeResolveConfiguration(const ResolveConfigurationRequest &value)
{
    return d_selection.emplace<2>(value, d_allocator);
}

const char *Request::selectionName() const
{
    const kofber::MemberInfo *info = lookupSelectionInfo(selectionId());
    return info ? info->name : nullptr;
}

std::ostream &Request::print(std::ostream &stream, int level,
                             int spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    switch (selectionId()) {
      case e_SELECTION_ID_RESOLVE_CONTENT:
        printer.printAttribute("resolveContent", resolveContent());
        break;
      case e_SELECTION_ID_RESOLVE_CONFIGURATION:
        printer.printAttribute("resolveConfiguration", resolveConfiguration());
        break;
      default:
        MessageUtil::printUndefined(printer);
    }
    printer.end();
    return stream;
}

bool operator==(const Request &lhs, const Request &rhs)
{
    if (lhs.selectionId() != rhs.selectionId()) {
        return false;
    }
    switch (lhs.selectionId()) {
      case Request::e_SELECTION_ID_RESOLVE_CONTENT:
        return lhs.resolveContent() == rhs.resolveContent();
      case Request::e_SELECTION_ID_RESOLVE_CONFIGURATION:
        return lhs.resolveConfiguration() == rhs.resolveConfiguration();
      default:
        return true;
    }
}

std::ostream &operator<<(std::ostream &stream, const Request &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
