#ifndef INCLUDED_VUSM_SPELLCHECKCLIENTHOST
#define INCLUDED_VUSM_SPELLCHECKCLIENTHOST

// Connects the web toolkit's spell-check client to one window's spell
// checker (`kitcom::ISpellCheckClientHost`).  The web view hands it to the
// toolkit's host window, which passes the toolkit's calls on.
//
// Thread safety: the script thread only.
//
//   vibm::ComPtr<kitcom::ISpellCheckClientHost> host(
//       vibm::ComObjectUtil::create<vusm::SpellCheckClientHost>(allocator, checker));
//   host->connectClient(client);   // client: setSpellChecker(checker), then connected()

#include <vibm_comobject.h>

#include <kitcom_spellcheck.h>

#include <memory>

namespace kyrma {
class Allocator;
}

namespace vusm {

class SpellCheckClientHost : public vibm::ComObject<kitcom::ISpellCheckClientHost> {
  public:
    // Holds one reference to `checker` (not null) until destruction.
    // Works in `allocator`, tagged "vusm::SpellCheckClientHost" when
    // tagging is on.
    SpellCheckClientHost(std::shared_ptr<kyrma::Allocator> allocator, kitcom::ISpellCheck *checker);

    ~SpellCheckClientHost() override;

    // Calls `client`'s operation 3 with the checker, then its operation 4;
    // S_OK (E_POINTER for a null client).
    HRESULT connectClient(kitcom::ISpellCheckClient *client) override;

    // No effect; S_OK.
    HRESULT disconnectClient(kitcom::ISpellCheckClient *client) override;

    kyrma::Allocator *workAllocator() const { return d_allocator_p; }

  private:
    kyrma::Allocator    *d_allocator_p;
    kitcom::ISpellCheck *d_checker_p;
};

}  // namespace vusm

#endif
