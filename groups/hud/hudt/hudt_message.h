#ifndef INCLUDED_HUDT_MESSAGE
#define INCLUDED_HUDT_MESSAGE

// A network-interface message: its option elements and its payload
// elements, each list in wire order.  An empty message has two empty lists.
//
// Thread safety: a value; one thread at a time per object.
//
//   hudt::Message message;
//   message.payload().emplace_back("application/json", blob);

#include <hudt_messageelement.h>

#include <iosfwd>
#include <memory_resource>
#include <vector>

namespace hudt {

class Message {
  public:
    typedef std::pmr::vector<MessageElement> Elements;

    explicit Message(kyrma::Allocator *basicAllocator = nullptr);
    Message(const Message &original, kyrma::Allocator *basicAllocator = nullptr);
    Message &operator=(const Message &rhs) = default;

    Elements       &options() { return d_options; }
    const Elements &options() const { return d_options; }
    Elements       &payload() { return d_payload; }
    const Elements &payload() const { return d_payload; }

    // Bracketed: "options" and "payload", each a bracketed list of
    // elements.
    std::ostream &print(std::ostream &stream, int level = 0, int spacesPerLevel = 4) const;

  private:
    Elements d_options;
    Elements d_payload;
};

// message.print(stream, 0, -1).
std::ostream &operator<<(std::ostream &stream, const Message &message);

}  // namespace hudt

#endif
