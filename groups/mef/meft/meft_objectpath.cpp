#include <meft_objectpath.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <charconv>
#include <cstring>
#include <new>
#include <ostream>
#include <vector>

namespace meft {
namespace {

// Constant-initialised, so that they exist before any dynamic initialiser
// of any translation unit builds a path.  Not `const`: their destructors
// write.
constinit ObjectPath s_processRoot("<root>");
constinit ObjectPath s_argumentsRoot("arguments");

}  // namespace

const ObjectPath *ObjectPath::processRoot()
{
    return &s_processRoot;
}

const ObjectPath *ObjectPath::argumentsRoot()
{
    return &s_argumentsRoot;
}

ObjectPath::ObjectPath(int               kind,
                       int               valueKind,
                       int               index,
                       std::string_view  name,
                       const ObjectPath *parent)
: d_kind(kind)
, d_valueKind(valueKind)
, d_index(index)
, d_name(name)
, d_parent_p(parent ? parent : &s_processRoot)
{
    KYRS_ASSERT(d_parent_p);
}

ObjectPath::ObjectPath(std::string_view name, const ObjectPath *parent)
: ObjectPath(e_PROPERTY, e_NAME_VALUE, 0, name, parent)
{}

ObjectPath::ObjectPath(int index, const ObjectPath *parent)
: ObjectPath(e_INDEX, e_INDEX_VALUE, index, std::string_view(), parent)
{}

ObjectPath ObjectPath::makeCall(const ObjectPath *parent)
{
    return ObjectPath(e_CALL, e_NO_VALUE, 0, std::string_view(), parent);
}

ObjectPath *ObjectPath::clone(kyrma::Allocator *allocator) const
{
    return cloneChain(allocator, false);
}

ObjectPath *ObjectPath::cloneWithNames(kyrma::Allocator *allocator) const
{
    return cloneChain(allocator, true);
}

ObjectPath *ObjectPath::cloneChain(kyrma::Allocator *allocator, bool copyNames) const
{
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    ObjectPath *parentCopy = nullptr;
    if (d_parent_p) {
        parentCopy = d_parent_p->cloneChain(a, copyNames);
        if (!parentCopy) {
            return nullptr;
        }
    }
    const std::size_t nameBytes = copyNames ? d_name.size() : 0;
    // A whole number of alignment units: allocators that align by size
    // (the sequential ones) would otherwise hand out a misaligned block.
    const std::size_t unit       = alignof(ObjectPath);
    const std::size_t blockBytes = (sizeof(ObjectPath) + nameBytes + unit - 1) / unit * unit;
    void             *memory;
    try {
        memory = a->allocate(blockBytes);
    }
    catch (...) {
        deleteClone(parentCopy, a);
        throw;
    }
    if (!memory) {
        deleteClone(parentCopy, a);
        return nullptr;
    }
    // Copied field by field: a root keeps its null parent, which the
    // element constructors would replace by the process root.
    ObjectPath *copy = new (memory) ObjectPath(*this);
    copy->d_parent_p = parentCopy;
    if (nameBytes > 0) {
        char *characters = static_cast<char *>(memory) + sizeof(ObjectPath);
        std::memcpy(characters, d_name.data(), nameBytes);
        copy->d_name = std::string_view(characters, nameBytes);
    }
    return copy;
}

void ObjectPath::deleteClone(ObjectPath *clone, kyrma::Allocator *allocator)
{
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    while (clone) {
        ObjectPath *parent = const_cast<ObjectPath *>(clone->d_parent_p);
        clone->~ObjectPath();
        a->deallocate(clone);
        clone = parent;
    }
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

std::ostream &ObjectPath::print(std::ostream &stream, int, int) const
{
    // An element writes its parent's text before its own, except a root,
    // which writes only its name, and an element of an unknown kind, which
    // writes nothing at all.  So collect from this element up to the first
    // root or unknown element, then write the collected elements root
    // first.  Most paths are short enough for the array.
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
