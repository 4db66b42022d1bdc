// The stand-in spell-check library ("kvohunspell.dll" -> libkvohunspell.so)
// over the system's Hunspell and its English dictionaries.  It exports
// "GetLibrary" and nothing else (the form built with
// KVOSPELL_STANDIN_NO_GET_LIBRARY exports nothing at all).  See README.md.

#include <kvospell_standinbase.h>

#include <hunspell/hunspell.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kvospell_standin::Object;

// Where the dictionaries are: $KVOHUNSPELL_DICTIONARY_DIR, else the
// system's folder.
std::string dictionaryDirectory()
{
    // A variable that is set but empty counts as unset; otherwise the stem built in `dictionary`
    // would be "/en_US", at the root of the file system.
    const char *chosen = std::getenv("KVOHUNSPELL_DICTIONARY_DIR");
    return chosen && *chosen ? chosen : "/usr/share/hunspell";
}

// The dictionary of a language id, or null.
const char *dictionaryName(std::uint16_t id)
{
    switch (id) {
      case 1033: return "en_US";
      case 2057: return "en_GB";
      default: return nullptr;
    }
}

// A fixed snapshot of words, owned by the list, so it stays usable after the service changes its
// languages or goes away.
class SuggestionList final : public Object<kitcom::IKVOSuggestionList> {
  public:
    explicit SuggestionList(std::vector<std::string> words)
    : d_words(std::move(words))
    {}
    HRESULT count(int *count) override
    {
        if (!count) {
            return E_POINTER;
        }
        *count = int(d_words.size());
        return S_OK;
    }
    HRESULT item(int index, BSTR *word) override
    {
        if (!word) {
            return E_POINTER;
        }
        *word = nullptr;
        // The sign is tested before the cast, since a negative index turned into a size_t would be
        // huge. With three words, 0 to 2 are served, and -1 and 3 fail with `*word` left null.
        if (index < 0 || std::size_t(index) >= d_words.size()) {
            return E_INVALIDARG;
        }
        *word = kvospell_standin::toBstr(d_words[index]);
        return *word ? S_OK : E_OUTOFMEMORY;
    }

  private:
    std::vector<std::string> d_words;
};

// Checks words against a set of active Hunspell dictionaries. `d_loaded` owns the handles and only
// grows until destruction, while `d_active` borrows from it; a handle must therefore not be
// destroyed while the service lives.
class Service final : public Object<kitcom::IKVOSpellCheckService> {
  public:
    ~Service() override
    {
        for (Dictionary &dictionary : d_loaded) {
            Hunspell_destroy(dictionary.handle);
        }
    }

    HRESULT check(BSTR word) override
    {
        std::string text;
        // Text with a lone surrogate has no UTF-8 form to look up, so it is reported as misspelled
        // rather than as a bad argument.
        if (!kvospell_standin::toUtf8(&text, word)) {
            return kitcom::KVOSPELL_E_MISSPELLED;
        }
        if (d_active.empty() || text.empty()) {
            return S_OK;  // nothing to hold the word against
        }
        // One accepting dictionary is enough: with en_US and en_GB active, both "color" and
        // "colour" pass.
        for (Hunhandle *handle : d_active) {
            if (Hunspell_spell(handle, text.c_str())) {
                return S_OK;
            }
        }
        return kitcom::KVOSPELL_E_MISSPELLED;
    }

    HRESULT suggestions(BSTR word, kitcom::IKVOSuggestionList **list) override
    {
        if (!list) {
            return E_POINTER;
        }
        *list = nullptr;
        std::string text;
        if (!kvospell_standin::toUtf8(&text, word)) {
            return E_INVALIDARG;
        }
        // Suggestions are gathered in the order of the active languages, and a word that two
        // dictionaries offer keeps its first place. Without an active language, or for an empty
        // word, the caller still gets a list, with a count of 0.
        std::vector<std::string> words;
        for (Hunhandle *handle : d_active) {
            if (text.empty()) {
                break;
            }
            char **found = nullptr;
            const int count = Hunspell_suggest(handle, &found, text.c_str());
            for (int i = 0; i < count; ++i) {
                std::string suggestion(found[i]);
                bool        seen = false;
                for (const std::string &earlier : words) {
                    seen = seen || earlier == suggestion;
                }
                if (!seen) {
                    words.push_back(std::move(suggestion));
                }
            }
            // The strings belong to Hunspell and were copied above; the array goes back through
            // the handle that made it.
            if (found) {
                Hunspell_free_list(handle, &found, count);
            }
        }
        SuggestionList *created = new SuggestionList(std::move(words));
        // Objects start with a count of 0, so this reference is the caller's, and its release
        // deletes the list.
        created->AddRef();
        *list = created;
        return S_OK;
    }

    HRESULT setLanguages(const std::uint16_t *ids, int count) override
    {
        if (count < 0 || (count > 0 && !ids)) {
            return E_INVALIDARG;
        }
        // The new set is built aside and replaces the old one as a whole. Ids without a dictionary
        // are skipped and do not fail the call: {1033, 7, 1033} leaves just the en_US handle
        // active. A count of 0 empties the set, after which `check` accepts every word it can
        // convert.
        std::vector<Hunhandle *> active;
        for (int i = 0; i < count; ++i) {
            Hunhandle *handle = dictionary(ids[i]);
            bool       seen   = false;
            for (Hunhandle *earlier : active) {
                seen = seen || earlier == handle;
            }
            if (handle && !seen) {
                active.push_back(handle);
            }
        }
        d_active = std::move(active);
        return S_OK;
    }

    HRESULT addToDictionary(BSTR word) override
    {
        std::string text;
        if (!kvospell_standin::toUtf8(&text, word) || text.empty()) {
            return E_INVALIDARG;
        }
        // The word is remembered as well as added, because a dictionary loaded later has to
        // receive it too.
        d_added.push_back(text);
        // This covers loaded dictionaries that are not active now, so the word is known when
        // `setLanguages` selects them again.
        for (Dictionary &dictionary : d_loaded) {
            Hunspell_add(dictionary.handle, text.c_str());
        }
        return S_OK;
    }

  private:
    struct Dictionary {
        std::uint16_t id;
        Hunhandle    *handle;
    };

    // The loaded dictionary of `id`, loading it on first use (with the
    // words added so far); null for an id without one or a missing file.
    Hunhandle *dictionary(std::uint16_t id)
    {
        // Each id is loaded at most once, which lets `setLanguages` detect duplicates by comparing
        // handles.
        for (const Dictionary &dictionary : d_loaded) {
            if (dictionary.id == id) {
                return dictionary.handle;
            }
        }
        const char *name = dictionaryName(id);
        if (!name) {
            return nullptr;
        }
        const std::string stem = dictionaryDirectory() + "/" + name;
        const std::string aff  = stem + ".aff";
        const std::string dic  = stem + ".dic";
        // Hunspell can hand back a handle even when its files cannot be read, so both files are
        // probed first. A failure is not remembered; the next `setLanguages` with this id tries
        // again.
        if (!fileExists(aff) || !fileExists(dic)) {
            return nullptr;
        }
        Hunhandle *handle = Hunspell_create(aff.c_str(), dic.c_str());
        if (!handle) {
            return nullptr;
        }
        for (const std::string &word : d_added) {
            Hunspell_add(handle, word.c_str());
        }
        d_loaded.push_back({id, handle});
        return handle;
    }

    static bool fileExists(const std::string &path)
    {
        std::FILE *file = std::fopen(path.c_str(), "rb");
        if (file) {
            std::fclose(file);
        }
        return file != nullptr;
    }

    std::vector<Dictionary>  d_loaded;
    std::vector<Hunhandle *> d_active;
    std::vector<std::string> d_added;
};

// Owns one reference to a single service and gives that same service to each client, so clients
// share the active languages and the added words.
class SpellCheck final : public Object<kitcom::IKVOSpellCheck> {
  public:
    ~SpellCheck() override
    {
        // The service outlives this object if a client still holds a reference of its own.
        if (d_service) {
            d_service->Release();
        }
    }
    // Hands the client this object's service (made on first use); the
    // client is not kept, so that it and this object hold no cycle.
    HRESULT setClient(kitcom::IKVOSpellCheckClient *client) override
    {
        if (!client) {
            return E_POINTER;
        }
        if (!d_service) {
            d_service = new Service;
            d_service->AddRef();
        }
        return client->setSpellCheckService(d_service);
    }

  private:
    Service *d_service = nullptr;
};

}  // close unnamed namespace

#ifndef KVOSPELL_STANDIN_NO_GET_LIBRARY
KVOSPELL_EXPORT HRESULT GetLibrary(kitcom::IKVOLibrary **library)
{
    // `SpellCheck` is reached in steps: the library gives a factory for the object name, and the
    // factory creates the object.
    return kvospell_standin::getLibrary<
        kvospell_standin::Library<SpellCheck, kitcom::IKVOSpellCheck, kitcom::k_SPELL_CHECK_OBJECT>>(library);
}
#endif
