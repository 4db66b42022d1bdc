#ifndef INCLUDED_HUDT_MESSAGEELEMENT
#define INCLUDED_HUDT_MESSAGEELEMENT

// One option or payload of a network-interface message: a type name (a
// content type such as "application/json", or a name of the routing
// content-type table such as "raw") and the element's bytes.
//
// Thread safety: a value; one thread at a time per object.
//
//   hudt::MessageElement element("application/json", &allocator);
//   kuwb::BlobUtil::appendBytes(&element.data(), text.data(), size);

#include <kuwb_blob.h>

#include <iosfwd>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace hudt {

class MessageElement {
  public:
    explicit MessageElement(kyrma::Allocator *basicAllocator = nullptr);
    MessageElement(std::string_view type, kyrma::Allocator *basicAllocator = nullptr);
    // The data shares `data`'s buffers.
    MessageElement(std::string_view  type,
                   const kuwb::Blob &data,
                   kyrma::Allocator *basicAllocator = nullptr);
    MessageElement(const MessageElement &original, kyrma::Allocator *basicAllocator = nullptr);
    MessageElement &operator=(const MessageElement &rhs) = default;

    std::pmr::string       &type() { return d_type; }
    const std::pmr::string &type() const { return d_type; }
    kuwb::Blob             &data() { return d_data; }
    const kuwb::Blob       &data() const { return d_data; }

    // Bracketed: "type = ..." and "data = " followed by a hex dump of the
    // bytes on the next lines.
    std::ostream &print(std::ostream &stream, int level = 0, int spacesPerLevel = 4) const;

  private:
    std::pmr::string d_type;
    kuwb::Blob       d_data;
};

// element.print(stream, 0, -1).
std::ostream &operator<<(std::ostream &stream, const MessageElement &element);

}  // namespace hudt

#endif
