#ifndef INCLUDED_VUSM_SPELLCHECKER
#define INCLUDED_VUSM_SPELLCHECKER

// One desktop window's spell checker as the web toolkit sees it
// (`kitcom::ISpellCheck`): checks, suggestions and auto-corrections go to
// the web toolkit's shared engine (`vusm::Hunspell`, created on first
// use).  Every operation returns S_OK; without a spell-check library every
// word is correct and the suggestions are an empty list.
//
// Thread safety: the script thread only.  The toolkit outlives the checker.
//
//   vibm::ComPtr<kitcom::ISpellCheck> checker(
//       vibm::ComObjectUtil::create<vusm::SpellChecker>(allocator, &toolkit));
//   int misspelled = 0;
//   checker->checkWord(word, &misspelled, nullptr);

#include <vibm_comobject.h>

#include <kitcom_spellcheck.h>

#include <memory>

namespace kyrma {
class Allocator;
}

namespace vusm {

class WebToolkit;

class SpellChecker : public vibm::ComObject<kitcom::ISpellCheck> {
  public:
    // Keeps `toolkit` (not owned, not null).  Works in `allocator`, tagged
    // "vusm::SpellChecker" when tagging is on.
    SpellChecker(std::shared_ptr<kyrma::Allocator> allocator, WebToolkit *toolkit);

    // `*misspelled` 1 when the engine's service calls `word` wrong, else 0;
    // with `suggestions`, a new enumerator (one reference for the caller)
    // of the engine's non-empty suggestions in order.
    HRESULT checkWord(BSTR word, int *misspelled, kitcom::IStringEnumerator **suggestions) override;

    // A new BSTR of the correction of `word` in `*replacement` (the caller
    // frees it); `*replacement` untouched when there is none.
    HRESULT autoCorrectWord(BSTR word, BSTR *replacement) override;

    // No effect.
    HRESULT addWord(BSTR word, int flags) override;
    HRESULT addAutoCorrection(BSTR word, BSTR replacement) override;
    HRESULT ignoreWord(BSTR word) override;
    HRESULT removeWord(BSTR word) override;

  private:
    kyrma::Allocator *d_allocator_p;
    WebToolkit       *d_toolkit_p;
};

}  // namespace vusm

#endif
