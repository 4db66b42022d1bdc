#include <corvane_response.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char Response::k_CLASS_NAME[] = "Response";

const kofber::MemberInfo Response::k_SELECTION_INFO[k_NUM_SELECTIONS] = {
    {0, "resolveContent", 14, "", kofber::FormattingMode::e_DEFAULT},
    {1, "resolveConfiguration", 20, "", kofber::FormattingMode::e_DEFAULT},
};

const kofber::MemberInfo *Response::lookupSelectionInfo(int id)
{
    return MessageUtil::lookup(k_SELECTION_INFO, k_NUM_SELECTIONS, id);
}

const kofber::MemberInfo *Response::lookupSelectionInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_SELECTION_INFO, k_NUM_SELECTIONS, name, nameLength);
}

Response::Response(kyrma::Allocator *basicAllocator)
: Response(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

Response::Response(const allocator_type &allocator)
: d_allocator(allocator)
{
}

Response::Response(const Response &original, kyrma::Allocator *basicAllocator)
: Response(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

Response::Response(const Response &original, const allocator_type &allocator)
: d_allocator(allocator)
{
    assign(original);
}

Response::Response(Response &&original, const allocator_type &allocator)
: d_allocator(allocator)
{
    assign(std::move(original));
}

Response::~Response() = default;

Response &Response::operator=(const Response &rhs)
{
    if (this != &rhs) {
        assign(rhs);
    }
    return *this;
}

Response &Response::operator=(Response &&rhs)
{
    if (this != &rhs) {
        assign(std::move(rhs));
    }
    return *this;
}

void Response::assign(const Response &other)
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

void Response::assign(Response &&other)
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

void Response::reset()
{
    d_selection.emplace<0>();
}

int Response::makeSelection(int id)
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

int Response::makeSelection(const char *name, int nameLength)
{
    const kofber::MemberInfo *info = lookupSelectionInfo(name, nameLength);
    return info ? makeSelection(info->id) : -1;
}

ResolveContentResponse &Response::makeResolveContent()
{
    return d_selection.emplace<1>(d_allocator);
}

ResolveContentResponse &Response::makeResolveContent(const ResolveContentResponse &value)
{
    return d_selection.emplace<1>(value, d_allocator);
}

ResolveConfigurationResponse &Response::makeResolveConfiguration()
{
    return d_selection.emplace<2>(d_allocator);
}

ResolveConfigurationResponse &Response::makeResolveConfiguration(const ResolveConfigurationResponse &value)
{
    return d_selection.emplace<2>(value, d_allocator);
}

const char *Response::selectionName() const
{
    const kofber::MemberInfo *info = lookupSelectionInfo(selectionId());
    return info ? info->name : nullptr;
}

std::ostream &Response::print(std::ostream &stream, int level,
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

bool operator==(const Response &lhs, const Response &rhs)
{
    if (lhs.selectionId() != rhs.selectionId()) {
        return false;
    }
    switch (lhs.selectionId()) {
      case Response::e_SELECTION_ID_RESOLVE_CONTENT:
        return lhs.resolveContent() == rhs.resolveContent();
      case Response::e_SELECTION_ID_RESOLVE_CONFIGURATION:
        return lhs.resolveConfiguration() == rhs.resolveConfiguration();
      default:
        return true;
    }
}

std::ostream &operator<<(std::ostream &stream, const Response &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
