/*
 * Maps a library's receive function to the proxy that speaks for it to the router. Connecting
 * reads the card, enters a new proxy in the table and only then starts it; later messages find the
 * proxy through the same function. Stopping takes the entry out first, so no new message can find
 * a proxy that is being stopped. Which manager is current has its own process-wide lock, separate
 * from the lock on each manager's table.
 */
#include <larx_dllproxymanager.h>

#include <laze_hudmessageutil.h>
#include <lazt_datumutil.h>

#include <wybp_payloaditerator.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>

KIVL_LOG_SET_CATEGORY("larx.dllpm");

namespace larx {

namespace {

std::mutex                       s_currentLock;
std::shared_ptr<DllProxyManager> s_current;

// The function's address as an integer. It serves both as the table key and as the peer port in
// the library's identity.
std::uintptr_t keyOf(DllReceiveFunction receive)
{
    return reinterpret_cast<std::uintptr_t>(receive);
}

// Whether a scatter list from a library can be read: a count and lengths
// not negative, a buffer wherever there are bytes.
bool isReadable(const char *const *buffers, const int *lengths, int count)
{
    // An empty list passes even with null arrays, since nothing would be read from them.
    if (count < 0 || (count > 0 && (buffers == nullptr || lengths == nullptr))) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // A null buffer is refused only where its length says there are bytes: lengths {5, 0} with
        // buffers {p, nullptr} pass, lengths {5, 4} with the same buffers do not.
        if (lengths[i] < 0 || (lengths[i] > 0 && buffers[i] == nullptr)) {
            return false;
        }
    }
    return true;
}

// The library's buffers in place, neither copied nor owned.
void referTo(kuwb::Blob *blob, const char *const *buffers, const int *lengths, int count)
{
    for (int i = 0; i < count; ++i) {
        if (lengths[i] > 0) {
            // Aliasing an empty shared_ptr gives a pointer with no owner, so dropping the blob
            // frees nothing. The bytes are the library's and const, so a blob built here may only
            // be read, and only while the library's call lasts.
            std::shared_ptr<char> unowned(std::shared_ptr<char>(), const_cast<char *>(buffers[i]));
            blob->appendDataBuffer(kuwb::BlobBuffer(std::move(unowned), lengths[i]));
        }
    }
}

}  // namespace

void DllProxyManager::createCurrent(kuwb::BlobBufferFactory *factory,
                                    wybip::WybHandler       *router,
                                    mefp::EventDispatcher   *dispatcher,
                                    kyrma::Allocator        *basicAllocator)
{
    auto manager = std::make_shared<DllProxyManager>(factory, router, dispatcher, basicAllocator);
    std::shared_ptr<DllProxyManager> previous;
    // Declared after `previous` on purpose: locals go in reverse order, so the lock is given up
    // before the old manager's last reference can be.
    std::lock_guard<std::mutex>      guard(s_currentLock);
    previous.swap(s_current);  // released after the lock, outside it
    s_current = std::move(manager);
}

std::shared_ptr<DllProxyManager> DllProxyManager::current()
{
    std::lock_guard<std::mutex> guard(s_currentLock);
    return s_current;
}

void DllProxyManager::releaseCurrent()
{
    std::shared_ptr<DllProxyManager> previous;
    {
        std::lock_guard<std::mutex> guard(s_currentLock);
        // Once swapped out, `current` already answers empty while the libraries are still being
        // stopped below, without the lock.
        previous.swap(s_current);
    }
    if (previous) {
        previous->stopAll();
    }
}

DllProxyManager::DllProxyManager(kuwb::BlobBufferFactory *factory,
                                 wybip::WybHandler       *router,
                                 mefp::EventDispatcher   *dispatcher,
                                 kyrma::Allocator        *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_factory_p(factory)
, d_router_p(router)
, d_dispatcher_p(dispatcher)
{
}

DllProxyManager::~DllProxyManager() = default;

void DllProxyManager::connect(const char *const *buffers,
                              const int         *lengths,
                              int                count,
                              DllReceiveFunction receive)
{
    if (!isReadable(buffers, lengths, count)) {
        KIVL_LOG_ERROR << "Refused a dll's message: bad scatter list (" << count << " elements)";
        return;
    }
    kuwb::Blob message(d_factory_p, d_allocator_p);
    // Referring in place is enough here: the message is read for its card and dropped before this
    // call returns.
    referTo(&message, buffers, lengths, count);
    lazt::DllCard card(d_allocator_p);
    if (!loadCard(&card, message)) {
        return;  // a library that cannot say who it is is not connected
    }
    DllEntry entry{card, lazt::XelvoId(d_allocator_p), nullptr};
    {
        std::lock_guard<std::mutex> guard(d_lock);
        // The check and the insertion share one hold of the lock, so two threads connecting the
        // same function cannot both get through.
        if (d_peers.count(keyOf(receive)) != 0) {
            KIVL_LOG_ERROR << "Dll already connected";
            return;
        }
        entry.id.port     = 0;
        entry.id.peerport = std::int64_t(keyOf(receive));
        entry.id.conntype = 400;
        entry.id.executable.emplace(card.dllidentity, d_allocator_p);
        entry.proxy = std::make_shared<DllProxy>(d_router_p, d_factory_p, d_dispatcher_p,
                                                 d_allocator_p);
        // The table takes a copy of the entry; the local one shares the proxy and keeps it alive
        // for the start below.
        d_peers.emplace(keyOf(receive), entry);
    }
    entry.proxy->start(entry.id, receive);
}

bool DllProxyManager::loadCard(lazt::DllCard *card, const kuwb::Blob &message)
{
    wybp::PayloadIterator payloads;
    if (payloads.init(message) != 0) {
        KIVL_LOG_ERROR << "error loading payload iterator";
        KIVL_LOG_ERROR << "Error loading dll card";
        return false;
    }
    if (!laze::HudMessageUtil::loadPayload(card, &payloads)) {
        KIVL_LOG_ERROR << "Error loading dll card";
        return false;
    }
    KIVL_LOG_INFO << "Dll starting: {dll:" << card->dllidentity << ", lazV:"
                  << card->version.major << "." << card->version.minor << "."
                  << card->version.patch << "}";
    return true;
}

void DllProxyManager::sendMessage(const char *const *buffers,
                                  const int         *lengths,
                                  int                count,
                                  DllReceiveFunction receive)
{
    // A copy of the pointer, so that a stop on another thread cannot destroy the proxy during the
    // send. The lookup comes before the list is checked, so a function that is not connected
    // leaves no record even with a bad list.
    std::shared_ptr<DllProxy> proxy;
    {
        std::lock_guard<std::mutex> guard(d_lock);
        const auto found = d_peers.find(keyOf(receive));
        if (found == d_peers.end()) {
            return;
        }
        proxy = found->second.proxy;
    }
    if (!isReadable(buffers, lengths, count)) {
        KIVL_LOG_ERROR << "Refused a dll's message: bad scatter list (" << count << " elements)";
        return;
    }
    kuwb::Blob message(d_factory_p, d_allocator_p);
    for (int i = 0; i < count; ++i) {
        // Unlike in `connect`, the bytes are copied, so the message handed on does not point into
        // the library's buffers.
        kuwb::BlobUtil::appendBytes(&message, buffers[i], lengths[i]);
    }
    proxy->sendToRouter(&message);
}

void DllProxyManager::stopPeer(DllReceiveFunction receive)
{
    Table stopped;
    {
        std::lock_guard<std::mutex> guard(d_lock);
        const auto found = d_peers.find(keyOf(receive));
        if (found == d_peers.end()) {
            return;
        }
        // Moves the node itself, so the entry is neither copied nor destroyed under the lock.
        stopped.insert(d_peers.extract(found));
    }
    stopEntry(stopped.begin()->second);
}

void DllProxyManager::stopAll()
{
    Table stopped;
    {
        std::lock_guard<std::mutex> guard(d_lock);
        // Takes the whole table at once. A second call finds it empty and does nothing, and a
        // library can connect afresh from here on.
        stopped.swap(d_peers);
    }
    for (const auto &peer : stopped) {
        stopEntry(peer.second);
    }
}

void DllProxyManager::stopEntry(const DllEntry &entry)
{
    KIVL_LOG_INFO << "Stopping dll: " << entry.card.dllidentity;
    entry.proxy->stop();
}

}  // namespace larx
