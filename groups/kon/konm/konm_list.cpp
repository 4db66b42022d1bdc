/*
 * Implements the list as a layout and a row created on one contents allocator, which the strategy
 * selects. Insertion changes the layout first and then the row, and takes the layout change back
 * if the row fails. Copying builds a complete new list before the old one is touched, and both
 * assignment and self-insertion rest on that. Teardown runs in the reverse order of construction:
 * row, layout, allocator.
 */
#include <konm_list.h>

#include <konm_allocationstrategy.h>
#include <konm_descriptor.h>
#include <konm_printutil.h>
#include <konm_rowdata.h>
#include <konm_rowlayout.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <new>
#include <utility>

namespace {

// Creates a TYPE in `allocator` from `args`, freeing the block on failure.
template <class TYPE, class... ARGS>
TYPE *create(kyrma::Allocator *allocator, ARGS &&...args)
{
    // Outside the try block, because a failed allocation leaves nothing to free.
    void *memory = allocator->allocate(sizeof(TYPE));
    try {
        return new (memory) TYPE(std::forward<ARGS>(args)...);
    }
    catch (...) {
        allocator->deallocate(memory);
        throw;
    }
}

// Accepts null, which init relies on when creating the layout itself has failed.
template <class TYPE>
void destroy(kyrma::Allocator *allocator, TYPE *object)
{
    if (object) {
        object->~TYPE();
        allocator->deallocate(object);
    }
}

}  // namespace

konm_List::konm_List(kyrma::Allocator *basicAllocator)
: konm_List(konm_AllocationStrategy::DIRECT, basicAllocator)
{
}

// The contents pointers start null so that init can tell after a failure whether the layout was
// made.
konm_List::konm_List(int strategy, kyrma::Allocator *basicAllocator)
: d_allocationStrategy(strategy)
, d_allocator_p(nullptr)
, d_givenAllocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_layout_p(nullptr)
, d_row_p(nullptr)
{
    init(nullptr);
}

konm_List::konm_List(const konm_List &original,
                     kyrma::Allocator *basicAllocator)
: konm_List(original, konm_AllocationStrategy::DIRECT, basicAllocator)
{
}

konm_List::konm_List(const konm_List &original,
                     int              strategy,
                     kyrma::Allocator *basicAllocator)
: d_allocationStrategy(strategy)
, d_allocator_p(nullptr)
, d_givenAllocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_layout_p(nullptr)
, d_row_p(nullptr)
{
    init(&original);
}

// Afterwards two lists name the same contents, so the destructor of `source` must not run.
konm_List::konm_List(RelocateTag, const konm_List &source)
: d_allocationStrategy(source.d_allocationStrategy)
, d_allocator_p(source.d_allocator_p)
, d_givenAllocator_p(source.d_givenAllocator_p)
, d_layout_p(source.d_layout_p)
, d_row_p(source.d_row_p)
{
}

void konm_List::init(const konm_List *source)
{
    // Comes before the try block: if this throws, there are no contents and no private allocator
    // to release.
    d_allocator_p = konm_AllocationStrategy::allocatorFor(d_allocationStrategy,
                                                          d_givenAllocator_p);
    try {
        if (source) {
            d_layout_p = create<konm_RowLayout>(d_allocator_p,
                                                *source->d_layout_p,
                                                d_allocator_p);
            // Must precede the row's creation, since the row places its elements at the offsets
            // this layout gives; moving offsets later would leave them pointing at the wrong
            // bytes.
            d_layout_p->compact();
            d_row_p = create<konm_RowData>(d_allocator_p, d_layout_p,
                                           *source->d_row_p,
                                           d_allocationStrategy,
                                           d_allocator_p);
        }
        else {
            d_layout_p = create<konm_RowLayout>(d_allocator_p, d_allocator_p);
            d_row_p    = create<konm_RowData>(d_allocator_p, d_layout_p,
                                              d_allocationStrategy,
                                              d_allocator_p);
        }
    }
    catch (...) {
        // A failed construction frees what it made whatever the strategy.
        destroy(d_allocator_p, d_layout_p);
        // The destructor does not run for a list whose constructor threw, so the allocator is
        // released here. The row needs no cleanup: its creation is the last step, and `create` has
        // already freed its block if that failed.
        konm_AllocationStrategy::deleteAllocator(d_allocationStrategy,
                                                 d_allocator_p,
                                                 d_givenAllocator_p);
        throw;
    }
}

konm_List::~konm_List()
{
    destroyContents();
}

void konm_List::destroyContents()
{
    // The row goes first because it was built on the layout. Where destructors are skipped, the
    // contents are left for the allocator's owner, or the private allocator, to release in one go.
    if (konm_AllocationStrategy::runsDestructors(d_allocationStrategy)) {
        destroy(d_allocator_p, d_row_p);
        destroy(d_allocator_p, d_layout_p);
    }
    konm_AllocationStrategy::deleteAllocator(d_allocationStrategy,
                                             d_allocator_p,
                                             d_givenAllocator_p);
}

konm_List &konm_List::operator=(const konm_List &rhs)
{
    if (this != &rhs) {
        // Reading `rhs` ends here. If it is an element of this list, it dies with the old contents
        // when `copy` leaves scope after the swap. A failure in this line leaves the list
        // untouched.
        konm_List copy(rhs, d_allocationStrategy, d_givenAllocator_p);
        swap(copy);
    }
    return *this;
}

void konm_List::relocate(konm_List *destination, konm_List *source)
{
    new (destination) konm_List(RelocateTag(), *source);
}

// Strategy, allocators and contents move together, because contents must be freed through the
// allocator that made them.
void konm_List::swap(konm_List &other)
{
    std::swap(d_allocationStrategy, other.d_allocationStrategy);
    std::swap(d_allocator_p, other.d_allocator_p);
    std::swap(d_givenAllocator_p, other.d_givenAllocator_p);
    std::swap(d_layout_p, other.d_layout_p);
    std::swap(d_row_p, other.d_row_p);
}

void *konm_List::insertElement(int                    index,
                               const void            *value,
                               const konm_Descriptor *descriptor)
{
    // This list as a value needs the separate path, since inserting it changes the very object
    // being copied.
    if (descriptor->type() == konm_ElemType::LIST && value == this) {
        insertList(index, *this);
        return d_row_p->elementData(index);
    }
    // Saved before the layout grows, because undoInsert needs the former size to restore it.
    const int oldTotal = d_layout_p->totalSize();
    // Stands outside the try block: undoInsert is for an insertion that took place. The row comes
    // second, as it is given just the index and finds the type in the layout.
    d_layout_p->insert(index, descriptor);
    try {
        return d_row_p->insertElement(index, value);
    }
    catch (...) {
        d_layout_p->undoInsert(index, oldTotal);
        throw;
    }
}

void *konm_List::insertNullElement(int                    index,
                                   const konm_Descriptor *descriptor)
{
    const int oldTotal = d_layout_p->totalSize();
    d_layout_p->insert(index, descriptor);
    try {
        return d_row_p->insertNullElement(index);
    }
    catch (...) {
        d_layout_p->undoInsert(index, oldTotal);
        throw;
    }
}

void konm_List::insertList(int index, const konm_List &source)
{
    // The copy is complete before anything changes, so that a list
    // inserted into itself holds its old contents.  It is built like any
    // nested value: on the contents allocator with the nested strategy.
    alignas(konm_List) unsigned char storage[sizeof(konm_List)];
    // Raw storage keeps the copy from being destroyed at the end of the scope, when its contents
    // already belong to the new element.
    konm_List *copy = new (storage) konm_List(
               source,
               konm_AllocationStrategy::nestedStrategy(d_allocationStrategy),
               d_allocator_p);

    const konm_Descriptor *descriptor =
                                konm_Descriptor::forType(konm_ElemType::LIST);
    const int oldTotal = d_layout_p->totalSize();
    void     *slot     = nullptr;
    try {
        d_layout_p->insert(index, descriptor);
        try {
            slot = d_row_p->insertElementRaw(index);
        }
        catch (...) {
            // Inner handler: the layout already has the entry but the row has no slot. The outer
            // handler then destroys the copy, which it also does when the layout insertion itself
            // fails.
            d_layout_p->undoInsert(index, oldTotal);
            throw;
        }
    }
    catch (...) {
        copy->~konm_List();
        throw;
    }
    // Nothing after the slot is obtained can throw, so the raw slot is sure to become a list.
    relocate(static_cast<konm_List *>(slot), copy);
}

void konm_List::removeAll()
{
    // The row is emptied while the layout still describes its elements; after the next line the
    // length would be 0.
    d_row_p->removeFront(d_layout_p->length());
    d_layout_p->removeAll();
}

int konm_List::length() const
{
    return d_layout_p->length();
}

konm_ElemRef konm_List::elemRef(int index)
{
    return d_row_p->elemRef(index);
}

konm_ConstElemRef konm_List::elemRef(int index) const
{
    // The pointer's target is not const even in a const method, so the cast is needed to choose
    // the overload that returns a read-only reference.
    return static_cast<const konm_RowData *>(d_row_p)->elemRef(index);
}

std::ostream &konm_List::print(std::ostream &stream,
                               int           level,
                               int           spacesPerLevel) const
{
    return konm_PrintUtil::printRow(stream, *d_row_p, level, spacesPerLevel,
                                    true);
}

bool operator==(const konm_List &lhs, const konm_List &rhs)
{
    // Strategies and allocators are not compared, so a pooled list can equal a direct one.
    return lhs.row() == rhs.row();
}
