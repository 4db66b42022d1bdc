/*
 * Opens or adopts socket handles, builds a socket object for each in memory from one allocator,
 * and takes both apart again. Library startup and cleanup are paired in the constructor and
 * destructor, so sockets must live between the two.
 */
#include <kuqso_inetstreamsocketfactory.h>

#include <kuqso_inetstreamsocket.h>
#include <kuqso_socketutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <new>

kuqso_InetStreamSocketFactory::kuqso_InetStreamSocketFactory(
                                            kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    kuqso_SocketUtil::startup();
}

kuqso_InetStreamSocketFactory::~kuqso_InetStreamSocketFactory()
{
    kuqso_SocketUtil::cleanup();
}

kuqso_StreamSocket *kuqso_InetStreamSocketFactory::allocate()
{
    kuqso_SocketHandle::Handle handle;
    if (0 != kuqso_SocketUtil::open(&handle)) {
        return nullptr;
    }
    return kuqso_InetStreamSocket::wrap(handle, d_allocator_p);
}

kuqso_StreamSocket *kuqso_InetStreamSocketFactory::allocate(
                                            kuqso_SocketHandle::Handle handle)
{
    void *memory = d_allocator_p->allocate(sizeof(kuqso_InetStreamSocket));
    // With no memory the handle is left open and still belongs to the caller.
    if (!memory) {
        return nullptr;
    }
    return new (memory) kuqso_InetStreamSocket(handle, d_allocator_p);
}

void kuqso_InetStreamSocketFactory::deallocate(kuqso_StreamSocket *socket)
{
    deallocate(socket, true);
}

void kuqso_InetStreamSocketFactory::deallocate(kuqso_StreamSocket *socket,
                                               bool closeHandle)
{
    if (!socket) {
        return;
    }
    if (closeHandle) {
        // The handle is read from the socket object, so this has to happen before the destructor
        // runs.
        kuqso_SocketUtil::close(socket->handle());
    }
    // The cast yields the start of the complete object, which is the address the allocator gave
    // out, even if the base part sits elsewhere in it. It needs a live object, so it precedes the
    // destructor call.
    void *memory = dynamic_cast<void *>(socket);
    socket->~kuqso_StreamSocket();
    d_allocator_p->deallocate(memory);
}
