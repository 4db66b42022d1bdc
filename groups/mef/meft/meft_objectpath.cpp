#include <meft_objectpath.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <charconv>
#include <new>
#include <ostream>
#include <vector>

namespace meft {

ObjectPath::ObjectPath(int               kind,
                       int               valueKind,
                       int               index,
                       std::string_view  name,
                       const ObjectPath *parent)
: d_kind(kind)
, d_valueKind(valueKind)
, d_index(index)
, d_name(name)
, d_parent_p(parent)
{}

ObjectPath::ObjectPath(std::string_view name)
: ObjectPath(e_ROOT, e_NAME_VALUE, 0, name, nullptr)
{}

ObjectPath::ObjectPath(const ObjectPath *parent, int index)
: ObjectPath(e_INDEX, e_INDEX_VALUE, index, std::string_view(), parent)
{}

ObjectPath::ObjectPath(const ObjectPath *parent, std::string_view name)
: ObjectPath(e_PROPERTY, e_NAME_VALUE, 0, name, parent)
{}

ObjectPath ObjectPath::makeCall(const ObjectPath *parent)
{
    return ObjectPath(e_CALL, e_NO_VALUE, 0, std::string_view(), parent);
}

ObjectPath *ObjectPath::clone(kyrma::Allocator *allocator) const
{
    std::size_t length = 0;
    for (const ObjectPath *node = this; node; node = node->d_parent_p) {
        ++length;
    }
    // One block: this node first, its parent after it, the root last.
    void *block = kyrma::DefaultAllocator::orDefault(allocator)->allocate(
                                                   length * sizeof(ObjectPath));
    if (!block) {
        throw std::bad_alloc();
    }
    ObjectPath       *copies = static_cast<ObjectPath *>(block);
    const ObjectPath *node   = this;
    for (std::size_t i = 0; i < length; ++i, node = node->d_parent_p) {
        new (copies + i)
            ObjectPath(node->d_kind, node->d_valueKind, node->d_index,
                       node->d_name, i + 1 < length ? copies + i + 1 : nullptr);
    }
    return copies;
}

void ObjectPath::deleteClone(ObjectPath *clone, kyrma::Allocator *allocator)
{
    kyrma::DefaultAllocator::orDefault(allocator)->deallocate(clone);
}

void ObjectPath::printNode(std::ostream &stream) const
{
    switch (d_kind) {
      case e_ROOT:
        stream.write(d_name.data(), std::streamsize(d_name.size()));
        return;
      case e_INDEX: {
        // Decimal whatever the stream's base.
        char buffer[16];
        const std::to_chars_result end =
            std::to_chars(buffer, buffer + sizeof buffer, d_index);
        stream << '[';
        stream.write(buffer, end.ptr - buffer);
        stream << ']';
        return;
      }
      case e_PROPERTY:
        stream << '.';
        stream.write(d_name.data(), std::streamsize(d_name.size()));
        return;
      case e_CALL:
        stream << "(...)";
        return;
      default:
        return;
    }
}

std::ostream &ObjectPath::print(std::ostream &stream) const
{
    // A node writes its parent's text before its own, except a root, which
    // writes only its name, and a node of an unknown kind, which writes
    // nothing at all.  So collect from this node up to the first root or
    // unknown node, then write the collected nodes root first.  Most paths
    // are short enough for the array.
    const ObjectPath               *shortChain[32];
    std::vector<const ObjectPath *> longChain;
    std::size_t                     length = 0;
    for (const ObjectPath *node = this; node; node = node->d_parent_p) {
        if (node->d_kind < e_ROOT || node->d_kind > e_CALL) {
            break;
        }
        if (length < 32) {
            shortChain[length] = node;
        }
        else {
            if (longChain.empty()) {
                longChain.assign(shortChain, shortChain + 32);
            }
            longChain.push_back(node);
        }
        ++length;
        if (node->d_kind == e_ROOT) {
            break;
        }
    }
    const ObjectPath *const *chain =
        longChain.empty() ? shortChain : longChain.data();
    while (length > 0) {
        chain[--length]->printNode(stream);
    }
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const ObjectPath &path)
{
    return path.print(stream);
}

}  // namespace meft
