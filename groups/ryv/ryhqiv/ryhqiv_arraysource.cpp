#include <ryhqiv_arraysource.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace ryhqiv {

ArraySource_Listener::~ArraySource_Listener() = default;

ArraySource::~ArraySource() = default;

ArraySourceChangeSet::~ArraySourceChangeSet() = default;

                        // -----------------------
                        // ArraySourceNullListener
                        // -----------------------

ArraySource_Listener *ArraySourceNullListener::instance()
{
    static ArraySourceNullListener s_instance;
    return &s_instance;
}

void ArraySourceNullListener::valuesChanged(ArraySource *, std::uint32_t, std::uint32_t)
{
}

void ArraySourceNullListener::sourceDestroyed(ArraySource *)
{
}

void ArraySourceNullListener::rowsInserted(ArraySource *, std::uint32_t, std::uint32_t)
{
}

bool ArraySourceNullListener::rowsRemoved(ArraySource *, std::uint32_t, std::uint32_t)
{
    return false;
}

void ArraySourceNullListener::rowsMoved(ArraySource *, std::uint32_t, std::uint32_t,
                                        std::uint32_t, std::uint32_t, std::uint32_t)
{
}

                        // --------------------
                        // ArraySourceListeners
                        // --------------------

ArraySourceListeners::ArraySourceListeners(kyrma::Allocator *basicAllocator)
: d_listeners(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_placeholders(0)
, d_depth(0)
{
}

void ArraySourceListeners::add(Listener *listener)
{
    if (!contains(listener)) {
        d_listeners.push_back(listener);
    }
}

bool ArraySourceListeners::contains(const Listener *listener) const
{
    return std::find(d_listeners.begin(), d_listeners.end(), listener)
           != d_listeners.end();
}

void ArraySourceListeners::replace(std::size_t index)
{
    d_listeners[index] = ArraySourceNullListener::instance();
    ++d_placeholders;
}

void ArraySourceListeners::remove(Listener *listener)
{
    const auto found = std::find(d_listeners.begin(), d_listeners.end(), listener);
    if (found == d_listeners.end() || listener == ArraySourceNullListener::instance()) {
        return;
    }
    if (d_depth) {
        replace(std::size_t(found - d_listeners.begin()));
    }
    else {
        d_listeners.erase(found);
    }
}

template <class NOTIFY>
void ArraySourceListeners::notifyEach(NOTIFY notify)
{
    struct Depth {
        ArraySourceListeners *d_list_p;
        explicit Depth(ArraySourceListeners *list) : d_list_p(list) { ++list->d_depth; }
        ~Depth()
        {
            if (--d_list_p->d_depth == 0 && d_list_p->d_placeholders) {
                auto &list = d_list_p->d_listeners;
                list.erase(std::remove(list.begin(), list.end(),
                                       ArraySourceNullListener::instance()),
                           list.end());
                d_list_p->d_placeholders = 0;
            }
        }
    } depth(this);
    const std::size_t count = d_listeners.size();
    for (std::size_t i = 0; i < count && i < d_listeners.size(); ++i) {
        notify(d_listeners[i], i);
    }
}

void ArraySourceListeners::valuesChanged(ArraySource  *source,
                                         std::uint32_t first,
                                         std::uint32_t count)
{
    notifyEach([&](Listener *listener, std::size_t) {
        listener->valuesChanged(source, first, count);
    });
}

void ArraySourceListeners::rowsInserted(ArraySource  *source,
                                        std::uint32_t position,
                                        std::uint32_t count)
{
    notifyEach([&](Listener *listener, std::size_t) {
        listener->rowsInserted(source, position, count);
    });
}

void ArraySourceListeners::rowsRemoved(ArraySource  *source,
                                       std::uint32_t position,
                                       std::uint32_t count)
{
    notifyEach([&](Listener *listener, std::size_t index) {
        // The list may have been emptied meanwhile (the source destroyed).
        if (listener->rowsRemoved(source, position, count)
            && index < d_listeners.size() && d_listeners[index] == listener) {
            replace(index);
        }
    });
}

void ArraySourceListeners::rowsMoved(ArraySource  *source,
                                     std::uint32_t from,
                                     std::uint32_t count,
                                     std::uint32_t to,
                                     std::uint32_t firstAffected,
                                     std::uint32_t affectedCount)
{
    notifyEach([&](Listener *listener, std::size_t) {
        listener->rowsMoved(source, from, count, to, firstAffected, affectedCount);
    });
}

void ArraySourceListeners::sourceDestroyed(ArraySource *source)
{
    // On a copy: listeners may remove themselves or others meanwhile.
    kemma::LocalSequentialAllocator<256> scratch;
    const std::pmr::vector<Listener *> copy(d_listeners.begin(), d_listeners.end(),
                                            &scratch);
    d_listeners.clear();
    d_placeholders = 0;
    for (Listener *listener : copy) {
        listener->sourceDestroyed(source);
    }
}

}  // namespace ryhqiv
