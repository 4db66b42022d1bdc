/*
 * Maps a client session's address to the shared pointer that keeps it alive, under one mutex; a
 * lookup returns a further strong reference, so the session found outlives a removal by another
 * thread.
 */
#include <larfts_sessiontable.h>

namespace larfts {

void SessionTable::add(const std::shared_ptr<hudp::ClientSession> &session)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    d_sessions[session.get()] = session;
}

std::shared_ptr<hudp::ClientSession> SessionTable::find(const hudp::ClientSession *key) const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    const auto found = d_sessions.find(key);
    return found == d_sessions.end() ? nullptr : found->second;
}

void SessionTable::remove(const hudp::ClientSession *key)
{
    // Locals die in reverse order, so the guard unlocks before this drops what may be the last
    // reference; the session's destructor never runs under the mutex.
    std::shared_ptr<hudp::ClientSession> released;  // after the mutex
    std::lock_guard<std::mutex>          guard(d_mutex);
    const auto found = d_sessions.find(key);
    if (found != d_sessions.end()) {
        released = std::move(found->second);
        d_sessions.erase(found);
    }
}

int SessionTable::size() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return int(d_sessions.size());
}

}  // namespace larfts
