#ifndef INCLUDED_VUSM_HUNSPELL
#define INCLUDED_VUSM_HUNSPELL

// The spell-check engine shared by every window of one loaded web toolkit:
// it holds the objects of the optional spell-check library
// ("kvohunspell.dll") and auto-text library ("kvoautotext.dll") and offers
// their operations to the rest of the system.  It is also the host side the
// libraries call back: the spell-check library hands its service to
// `setSpellCheckService` (`IKVOSpellCheckClient`), and both get the host's
// `IKVOServiceProvider`, which offers nothing.
//
// A library that is missing, that lacks "GetLibrary" (treated as missing),
// or whose objects cannot be had leaves its feature absent: every word is
// correct, there are no suggestions or corrections, and additions and
// languages are ignored.  Nothing is logged for that.  Both modules stay
// loaded until the process ends.
//
// Thread safety: the script thread only; the count is a plain integer.
//
//   vibm::ComPtr<vusm::Hunspell> engine(vibm::ComObjectUtil::create<vusm::Hunspell>(allocator));
//   engine->setLanguages({1033, 2057, 65535, 65534, 65533});
//   kemd::ManagedDatum suggestions(allocator);
//   engine->getDictionarySuggestions(&suggestions, "colur");   // ["colour", ...]

#include <vibm_comobject.h>

#include <kitcom_spelllibrary.h>

#include <winbase_types.h>

#include <memory>
#include <string>
#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}

namespace vusm {

class Hunspell : public vibm::ComObject<kitcom::IKVOSpellCheckClient, kitcom::IKVOServiceProvider> {
  public:
    // Loads both libraries by their file names ("kvoautotext.dll", then
    // "kvohunspell.dll"), or from `libraryDirectory` when one is given
    // (tests), and takes their objects.  Raises `E_OUTOFMEMORY` (as
    // `kitwin`'s COM error) when an object name cannot be made a BSTR.
    explicit Hunspell(std::shared_ptr<kyrma::Allocator> allocator,
                      const char                       *libraryDirectory = nullptr);

    // Releases the service, the spell-check object and the auto-text
    // object, in that order; the modules stay loaded.
    ~Hunspell() override;

    // Sets the service's languages to the low 16 bits of each id, in
    // order; nothing without a service or for an empty list.
    void setLanguages(const std::vector<int> &ids);

    // Adds `word` to the service's dictionary (when there is a service).
    void addToDictionary(const std::string &word);

    // Adds the correction `word` -> `replacement` (when there is an
    // auto-text object).
    void addToAutoCorrect(const std::string &word, const std::string &replacement);

    // Replaces `*result` with an array of the service's suggestions for
    // `word` (items it fails to give left out); unchanged without a service
    // or when the service gives no list.
    void getDictionarySuggestions(kemd::ManagedDatum *result, const std::string &word);

    // Replaces `*result` with the replacement of `word`; unchanged when
    // there is none (or no auto-text object).
    void autoCorrect(kemd::ManagedDatum *result, const std::string &word);

    // Whether `word` is spelled right: the service's check succeeds, or
    // there is no service.
    bool isCorrect(const std::string &word);

    bool hasSpellCheckService() const { return d_service_p != nullptr; }
    bool hasAutoText() const { return d_autoText_p != nullptr; }

    // IKVOSpellCheckClient
    HRESULT setSpellCheckService(kitcom::IKVOSpellCheckService *service) override;
    HRESULT serviceChanged() override;

    // IKVOServiceProvider: no services.
    HRESULT queryService(REFIID service, void **object) override;
    HRESULT registerService(REFIID service, IUnknown *object) override;
    HRESULT revokeService(REFIID service) override;
    HRESULT revokeAll() override;

  private:
    // Loads `file`, walks "GetLibrary" -> factory of `objectName` ->
    // object, and returns the object queried for `iid` (null when any step
    // gives nothing).
    void *loadObject(const char *file, const char *objectName, REFIID iid, HMODULE *module);

    HMODULE                        d_autoTextModule;
    kitcom::IKVOAutoText          *d_autoText_p;
    HMODULE                        d_spellCheckModule;
    kitcom::IKVOSpellCheck        *d_spellCheck_p;
    kitcom::IKVOSpellCheckService *d_service_p;
    std::string                    d_libraryDirectory;
};

}  // namespace vusm

#endif
