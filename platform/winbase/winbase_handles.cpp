#include <winbase_handles.h>

#include <winbase_lasterror.h>

#include <cstring>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace winbase {
namespace {

constexpr std::uint32_t k_EMPTY     = 0;
constexpr std::uint32_t k_TOMBSTONE = 2;  // never a handle: not a multiple of 4
constexpr std::uint32_t k_FIRST     = 4;
constexpr std::uint32_t k_LIMIT     = 0x80000000u;
constexpr std::size_t   k_INITIAL_CAPACITY = 1024;

struct Slot {
    std::uint32_t value;
    DWORD         access;
    Object       *object;
};

// Open addressing with linear probing over an mmap'd array; at most half
// the slots are used or tombstones.
struct Table {
    std::mutex    mutex;
    Slot         *slots    = nullptr;
    std::size_t   capacity = 0;
    std::size_t   live     = 0;
    std::size_t   dead     = 0;
    std::uint32_t next     = k_FIRST;
};

Table& table()
{
    static Table *t = new Table;
    return *t;
}

// The slots hold the only reference to an open handle's object: the leak
// checker, which reads no mapped memory of its own accord, is told to read
// them.
Slot *allocateSlots(std::size_t capacity)
{
    void *memory = mmap(nullptr, capacity * sizeof(Slot), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return nullptr;
    }
#if defined(__SANITIZE_ADDRESS__)
    __lsan_register_root_region(memory, capacity * sizeof(Slot));
#endif
    return static_cast<Slot *>(memory);
}

void freeSlots(Slot *slots, std::size_t capacity)
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan_unregister_root_region(slots, capacity * sizeof(Slot));
#endif
    munmap(slots, capacity * sizeof(Slot));
}

std::size_t home(const Table& t, std::uint32_t value)
{
    return (value >> 2) & (t.capacity - 1);
}

Slot *find(Table& t, std::uint32_t value)
{
    if (!t.slots) {
        return nullptr;
    }
    for (std::size_t i = home(t, value);; i = (i + 1) & (t.capacity - 1)) {
        Slot& slot = t.slots[i];
        if (slot.value == value) {
            return &slot;
        }
        if (slot.value == k_EMPTY) {
            return nullptr;
        }
    }
}

void place(Table& t, const Slot& entry)
{
    std::size_t i = home(t, entry.value);
    while (t.slots[i].value != k_EMPTY && t.slots[i].value != k_TOMBSTONE) {
        i = (i + 1) & (t.capacity - 1);
    }
    if (t.slots[i].value == k_TOMBSTONE) {
        --t.dead;
    }
    t.slots[i] = entry;
    ++t.live;
}

// Makes room for one more entry; false when memory ran out.
bool reserveOne(Table& t)
{
    if (t.slots && 2 * (t.live + t.dead + 1) <= t.capacity) {
        return true;
    }
    std::size_t capacity = t.capacity ? t.capacity : k_INITIAL_CAPACITY;
    if (2 * (t.live + 1) > capacity / 2) {
        capacity *= 2;
    }
    Slot *fresh = allocateSlots(capacity);
    if (!fresh) {
        return false;
    }
    Slot              *old         = t.slots;
    const std::size_t  oldCapacity = t.capacity;
    t.slots    = fresh;
    t.capacity = capacity;
    t.live     = 0;
    t.dead     = 0;
    for (std::size_t i = 0; i < oldCapacity; ++i) {
        if (old[i].value != k_EMPTY && old[i].value != k_TOMBSTONE) {
            place(t, old[i]);
        }
    }
    if (old) {
        freeSlots(old, oldCapacity);
    }
    return true;
}

std::uint32_t valueOf(HANDLE handle)
{
    const auto raw = reinterpret_cast<std::uintptr_t>(handle);
    if (raw < k_FIRST || raw >= k_LIMIT || raw % 4 != 0) {
        return k_EMPTY;
    }
    return static_cast<std::uint32_t>(raw);
}

// The live slot of `handle` in `t`, under its lock; null, with the last
// error ERROR_INVALID_HANDLE, when there is none.
Slot *findSlot(Table& t, HANDLE handle)
{
    const std::uint32_t value = valueOf(handle);
    Slot               *slot  = value ? find(t, value) : nullptr;
    if (!slot) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return slot;
}

}  // close unnamed namespace

HANDLE HandleTable::insert(ObjectPtr<Object> object, DWORD access)
{
    Table&                      t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    if (!reserveOne(t)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::uint32_t value;
    do {
        value  = t.next;
        t.next = t.next + 4 >= k_LIMIT ? k_FIRST : t.next + 4;
    } while (find(t, value));
    Object *raw = object.get();
    raw->addRef();  // the table's own reference; `object` drops the caller's
    place(t, Slot{value, access, raw});
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

ObjectPtr<Object> HandleTable::lookup(HANDLE handle, DWORD *access)
{
    Table&                      t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    Slot                       *slot = findSlot(t, handle);
    if (!slot) {
        return {};
    }
    if (access) {
        *access = slot->access;
    }
    return ObjectPtr<Object>::share(slot->object);
}

ObjectPtr<Object> HandleTable::lookup(HANDLE handle, ObjectKind kind, DWORD *access)
{
    ObjectPtr<Object> object = lookup(handle, access);
    if (object && object->kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    return object;
}

ObjectPtr<Object> HandleTable::remove(HANDLE handle)
{
    Table&                      t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    Slot                       *slot = findSlot(t, handle);
    if (!slot) {
        return {};
    }
    ObjectPtr<Object> object = ObjectPtr<Object>::adopt(slot->object);
    *slot = Slot{k_TOMBSTONE, 0, nullptr};
    --t.live;
    ++t.dead;
    return object;
}

std::size_t HandleTable::size()
{
    Table&                      t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    return t.live;
}

}  // namespace winbase

BOOL CloseHandle(HANDLE hObject)
{
    using namespace winbase;
    if (hObject == k_CURRENT_PROCESS_HANDLE || hObject == k_CURRENT_THREAD_HANDLE) {
        return TRUE;
    }
    DWORD             access = 0;
    ObjectPtr<Object> object = HandleTable::lookup(hObject, &access);
    if (!object || object->kind() == ObjectKind::e_WAIT_REGISTRATION) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The table's reference goes here; the lookup's when `object` ends,
    // outside the table's lock.
    ObjectPtr<Object> removed = HandleTable::remove(hObject);
    if (!removed) {
        return FALSE;  // closed by another thread meanwhile
    }
    return TRUE;
}
