/*
 * Hands one window's spell checker to each client that connects, while holding a reference that
 * keeps the checker alive for as long as the host.
 */
#include <vusm_spellcheckclienthost.h>

#include <mefma_taggedallocatorutil.h>

namespace vusm {
namespace {

kyrma::Allocator *clientHostAllocator(kyrma::Allocator *allocator)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, "vusm::SpellCheckClientHost");
}

}  // close unnamed namespace

// The base has taken `allocator` by move, so the tagged one is derived from the base's allocator,
// not from the emptied parameter.
SpellCheckClientHost::SpellCheckClientHost(std::shared_ptr<kyrma::Allocator> allocator,
                                           kitcom::ISpellCheck              *checker)
: ComObject(std::move(allocator))
, d_allocator_p(clientHostAllocator(ComObjectData::allocator()))
, d_checker_p(checker)
{
    d_checker_p->AddRef();
}

SpellCheckClientHost::~SpellCheckClientHost()
{
    d_checker_p->Release();
}

HRESULT SpellCheckClientHost::connectClient(kitcom::ISpellCheckClient *client)
{
    if (!client) {
        return E_POINTER;
    }
    // The client gets its checker before it hears that it is connected. Both results are ignored,
    // so a client that fails either call still yields S_OK.
    client->setSpellChecker(d_checker_p);
    client->connected();
    return S_OK;
}

HRESULT SpellCheckClientHost::disconnectClient(kitcom::ISpellCheckClient *)
{
    return S_OK;
}

}  // namespace vusm
