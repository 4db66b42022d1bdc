#ifndef INCLUDED_KITCOM_SPELLLIBRARY
#define INCLUDED_KITCOM_SPELLLIBRARY

// The interfaces of the optional spell-check library ("kvohunspell.dll")
// and auto-text library ("kvoautotext.dll"), and the two the host offers
// them back (`IKVOSpellCheckClient`, `IKVOServiceProvider`).
//
// Each library exports one C function, "GetLibrary", which writes its
// library object.  The library object gives a factory by object name
// ("spellcheck" or "autotext"), the factory creates the object, which the
// host queries for the spell-check or auto-text interface.  The spell-check
// object, given the host's client, hands it the spell-check service.
// Strings cross as BSTRs (UTF-16); each side frees what it was given to
// keep with `SysFreeString`, which any module may call on any BSTR.
//
//   kitcom::GetLibraryFn get = ...;            // GetProcAddress(module, "GetLibrary")
//   kitcom::ISpellLibrary *library = nullptr;
//   get(&library);
//   kitcom::ISpellLibraryFactory *factory = nullptr;
//   library->factory(name, &factory);          // name: BSTR "spellcheck"

#include <wincom_bstr.h>
#include <wincom_unknown.h>

#include <cstdint>

namespace kitcom {

// {721B64A2-8C0F-4E77-922C-14E8FCF3B529}
inline constexpr IID IID_IKVOSpellCheckClient = {
    0x721B64A2, 0x8C0F, 0x4E77, {0x92, 0x2C, 0x14, 0xE8, 0xFC, 0xF3, 0xB5, 0x29}};
// {DD65F7CC-9EB5-4977-9016-43A37E20AEE4}
inline constexpr IID IID_IKVOServiceProvider = {
    0xDD65F7CC, 0x9EB5, 0x4977, {0x90, 0x16, 0x43, 0xA3, 0x7E, 0x20, 0xAE, 0xE4}};
// {90183894-A787-4261-927A-DC651FD40974}
inline constexpr IID IID_IKVOAutoText = {
    0x90183894, 0xA787, 0x4261, {0x92, 0x7A, 0xDC, 0x65, 0x1F, 0xD4, 0x09, 0x74}};
// {2E9530A8-2D6F-44F9-8774-D5026F613D63}
inline constexpr IID IID_IKVOSpellCheck = {
    0x2E9530A8, 0x2D6F, 0x44F9, {0x87, 0x74, 0xD5, 0x02, 0x6F, 0x61, 0x3D, 0x63}};

// The result of a check for a word that no active dictionary knows: a
// failure code, since the host counts every success code as "correct".
inline constexpr HRESULT KVOSPELL_E_MISSPELLED = HRESULT(0x80040201u);

// Language ids with no dictionary of their own, which the host always
// appends to the list it sets.
inline constexpr std::uint16_t k_SPELL_LANGUAGE_SPECIAL_1 = 0xFFFF;
inline constexpr std::uint16_t k_SPELL_LANGUAGE_SPECIAL_2 = 0xFFFE;
inline constexpr std::uint16_t k_SPELL_LANGUAGE_SPECIAL_3 = 0xFFFD;

// What the host offers the libraries' objects: nothing so far.
struct IKVOServiceProvider : IUnknown {
    virtual HRESULT queryService(REFIID service, void **object)  = 0;  // 3: null, S_OK
    virtual HRESULT registerService(REFIID service, IUnknown *object) = 0;  // 4
    virtual HRESULT revokeService(REFIID service)                 = 0;  // 5
    virtual HRESULT revokeAll()                                   = 0;  // 6

  protected:
    ~IKVOServiceProvider() = default;
};

// A list of suggestions the service gives.
struct IKVOSuggestionList : IUnknown {
    virtual HRESULT count(int *count)              = 0;  // 3
    virtual HRESULT item(int index, BSTR *word)    = 0;  // 4: the caller frees `*word`

  protected:
    ~IKVOSuggestionList() = default;
};

// The spell-check service the library hands the host's client.
struct IKVOSpellCheckService : IUnknown {
    // S_OK (a success code) when `word` is spelled right in an active
    // dictionary; `KVOSPELL_E_MISSPELLED` when not.
    virtual HRESULT check(BSTR word)                                       = 0;  // 3
    virtual HRESULT suggestions(BSTR word, IKVOSuggestionList **list)      = 0;  // 4
    virtual HRESULT setLanguages(const std::uint16_t *ids, int count)      = 0;  // 5
    virtual HRESULT addToDictionary(BSTR word)                             = 0;  // 6

  protected:
    ~IKVOSpellCheckService() = default;
};

// The host's side: the library registers its service here.
struct IKVOSpellCheckClient : IUnknown {
    virtual HRESULT setSpellCheckService(IKVOSpellCheckService *service) = 0;  // 3
    virtual HRESULT serviceChanged()                                      = 0;  // 4

  protected:
    ~IKVOSpellCheckClient() = default;
};

// The object "spellcheck" of "kvohunspell.dll".
struct IKVOSpellCheck : IUnknown {
    // Registers `client`, which then gets the service (slot 3).
    virtual HRESULT setClient(IKVOSpellCheckClient *client) = 0;  // 3

  protected:
    ~IKVOSpellCheck() = default;
};

// The object "autotext" of "kvoautotext.dll": a word map.
struct IKVOAutoText : IUnknown {
    virtual HRESULT clear()                                                   = 0;  // 3
    // S_OK and a new `*replacement` exactly when `word` has an entry;
    // `*unused` is 0.
    virtual HRESULT lookUp(BSTR word, BSTR *replacement, int *unused)         = 0;  // 4
    virtual HRESULT remove(BSTR word)                                         = 0;  // 5
    virtual HRESULT count(int *count)                                         = 0;  // 6
    virtual HRESULT add(BSTR word, BSTR replacement)                          = 0;  // 7

  protected:
    ~IKVOAutoText() = default;
};

// Creates a library's object.
struct IKVOLibraryFactory : IUnknown {
    virtual HRESULT createObject(IKVOServiceProvider *provider, int zero,
                                 IUnknown **object) = 0;  // 3

  protected:
    ~IKVOLibraryFactory() = default;
};

// What "GetLibrary" gives.
struct IKVOLibrary : IUnknown {
    virtual HRESULT version(int *version)                                  = 0;  // 3
    virtual HRESULT factory(BSTR objectName, IKVOLibraryFactory **factory) = 0;  // 4

  protected:
    ~IKVOLibrary() = default;
};

inline const IID &comInterfaceId(const IKVOSpellCheckClient *) { return IID_IKVOSpellCheckClient; }
inline const IID &comInterfaceId(const IKVOServiceProvider *) { return IID_IKVOServiceProvider; }
inline const IID &comInterfaceId(const IKVOAutoText *) { return IID_IKVOAutoText; }
inline const IID &comInterfaceId(const IKVOSpellCheck *) { return IID_IKVOSpellCheck; }

// "GetLibrary": writes the library object (one reference for the caller).
typedef HRESULT (*GetLibraryFn)(IKVOLibrary **library);

inline constexpr char k_SPELL_CHECK_LIBRARY[]  = "kvohunspell.dll";
inline constexpr char k_AUTO_TEXT_LIBRARY[]    = "kvoautotext.dll";
inline constexpr char k_GET_LIBRARY[]          = "GetLibrary";
inline constexpr char k_SPELL_CHECK_OBJECT[]   = "spellcheck";
inline constexpr char k_AUTO_TEXT_OBJECT[]     = "autotext";

}  // namespace kitcom

#endif
