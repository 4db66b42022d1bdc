#ifndef INCLUDED_KITCOM_SPELLCHECK
#define INCLUDED_KITCOM_SPELLCHECK

// Spell checking between the web toolkit and the host: `ISpellCheck` (the
// host checks and corrects words), `ISpellCheckClientHost` (the host
// connects the toolkit's spell-check client to a window's checker) and the
// toolkit's `ISpellCheckClient`.
//
//   host->connectClient(client);   // client->setSpellChecker(checker); client->connected();

#include <kitcom_websettings.h>

#include <wincom_unknown.h>

namespace kitcom {

// {0150233B-19E3-453E-93CC-9681CD8A8CA8}
inline constexpr IID IID_ISpellCheck = {
    0x0150233B, 0x19E3, 0x453E, {0x93, 0xCC, 0x96, 0x81, 0xCD, 0x8A, 0x8C, 0xA8}};
// {FD925613-7A9B-4834-9E11-5B6BDB7A84CC}
inline constexpr IID IID_ISpellCheckClientHost = {
    0xFD925613, 0x7A9B, 0x4834, {0x9E, 0x11, 0x5B, 0x6B, 0xDB, 0x7A, 0x84, 0xCC}};
// {55ACA73C-1122-419C-8164-CDC3D18C4AF4}
inline constexpr IID IID_ISpellCheckClientHost_deprecated = {
    0x55ACA73C, 0x1122, 0x419C, {0x81, 0x64, 0xCD, 0xC3, 0xD1, 0x8C, 0x4A, 0xF4}};
// {5A0E7C05-3B6D-4C2E-9F41-7D2A8C6E1B01} (this system's choice)
inline constexpr IID IID_ISpellCheckClient = {
    0x5A0E7C05, 0x3B6D, 0x4C2E, {0x9F, 0x41, 0x7D, 0x2A, 0x8C, 0x6E, 0x1B, 0x01}};

struct ISpellCheck : IUnknown {
    virtual HRESULT checkWord(BSTR word, int *misspelled,
                              IStringEnumerator **suggestions)      = 0;  // 3
    virtual HRESULT autoCorrectWord(BSTR word, BSTR *replacement)   = 0;  // 4
    virtual HRESULT addWord(BSTR word, int flags)                   = 0;  // 5
    virtual HRESULT addAutoCorrection(BSTR word, BSTR replacement)  = 0;  // 6
    virtual HRESULT ignoreWord(BSTR word)                           = 0;  // 7
    virtual HRESULT removeWord(BSTR word)                           = 0;  // 8

  protected:
    ~ISpellCheck() = default;
};

// The toolkit's side of a connection.
struct ISpellCheckClient : IUnknown {
    virtual HRESULT setSpellChecker(ISpellCheck *checker) = 0;  // 3
    virtual HRESULT connected()                           = 0;  // 4

  protected:
    ~ISpellCheckClient() = default;
};

struct ISpellCheckClientHost : IUnknown {
    virtual HRESULT connectClient(ISpellCheckClient *client) = 0;  // 3
    virtual HRESULT disconnectClient(ISpellCheckClient *client) = 0;  // 4

  protected:
    ~ISpellCheckClientHost() = default;
};

// The earlier form, still asked for by the toolkit; never served.
struct ISpellCheckClientHost_deprecated : IUnknown {
    virtual HRESULT connectClient(IUnknown *client)    = 0;  // 3
    virtual HRESULT disconnectClient(IUnknown *client) = 0;  // 4

  protected:
    ~ISpellCheckClientHost_deprecated() = default;
};

inline const IID &comInterfaceId(const ISpellCheck *) { return IID_ISpellCheck; }
inline const IID &comInterfaceId(const ISpellCheckClient *) { return IID_ISpellCheckClient; }
inline const IID &comInterfaceId(const ISpellCheckClientHost *) { return IID_ISpellCheckClientHost; }
inline const IID &comInterfaceId(const ISpellCheckClientHost_deprecated *)
{
    return IID_ISpellCheckClientHost_deprecated;
}

}  // namespace kitcom

#endif
