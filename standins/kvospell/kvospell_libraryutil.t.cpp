#include <kvospell_libraryutil.h>

#include <winbase_module.h>

#include <wincom_bstr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string besideTheTest(const std::string &relative)
{
    char        path[4096];
    DWORD       length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string file(path, length);
    return file.substr(0, file.rfind('/') + 1) + relative;
}

// Records the service the spell-check object hands over.
class Client final : public kitcom::IKVOSpellCheckClient {
  public:
    ~Client()
    {
        if (d_service) {
            d_service->Release();
        }
    }
    HRESULT QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT setSpellCheckService(kitcom::IKVOSpellCheckService *service) override
    {
        ++d_calls;
        service->AddRef();
        if (d_service) {
            d_service->Release();
        }
        d_service = service;
        return S_OK;
    }
    HRESULT serviceChanged() override { return S_OK; }

    kitcom::IKVOSpellCheckService *d_service = nullptr;
    int                            d_calls   = 0;
};

// A spell-check service from the library beside the test.
class SpellService : public ::testing::Test {
  protected:
    void SetUp() override
    {
        d_module = LoadLibraryA("kvohunspell.dll");
        ASSERT_NE(nullptr, d_module);
        ASSERT_EQ(S_OK, kvospell::LibraryUtil::createObject(d_module, "spellcheck", nullptr,
                                                            &d_object));
        ASSERT_EQ(S_OK, d_object->setClient(&d_client));
        ASSERT_NE(nullptr, d_client.d_service);
    }
    void TearDown() override
    {
        if (d_object) {
            d_object->Release();
        }
        if (d_client.d_service) {
            d_client.d_service->Release();
            d_client.d_service = nullptr;
        }
        FreeLibrary(d_module);
    }

    HRESULT check(const std::string &word)
    {
        BSTR    text   = kvospell::LibraryUtil::bstr(word);
        HRESULT result = d_client.d_service->check(text);
        SysFreeString(text);
        return result;
    }

    void setLanguages(std::vector<std::uint16_t> ids)
    {
        ASSERT_EQ(S_OK, d_client.d_service->setLanguages(ids.data(), int(ids.size())));
    }

    std::vector<std::string> suggestions(const std::string &word)
    {
        BSTR                        text = kvospell::LibraryUtil::bstr(word);
        kitcom::IKVOSuggestionList *list = nullptr;
        EXPECT_EQ(S_OK, d_client.d_service->suggestions(text, &list));
        SysFreeString(text);
        std::vector<std::string> words;
        int                      count = 0;
        if (list && list->count(&count) == S_OK) {
            for (int i = 0; i < count; ++i) {
                BSTR item = nullptr;
                EXPECT_EQ(S_OK, list->item(i, &item));
                words.push_back(kvospell::LibraryUtil::utf8(item));
                SysFreeString(item);
            }
            BSTR past = nullptr;
            EXPECT_EQ(E_INVALIDARG, list->item(count, &past)) << "past the end";
            EXPECT_EQ(nullptr, past);
        }
        if (list) {
            list->Release();
        }
        return words;
    }

    HMODULE                 d_module = nullptr;
    kitcom::IKVOSpellCheck *d_object = nullptr;
    Client                  d_client;
};

TEST_F(SpellService, ChecksAgainstTheActiveDictionaries)
{
    struct Case {
        std::vector<std::uint16_t> ids;
        const char                *word;
        bool                       correct;
    };
    const Case cases[] = {
        {{1033}, "color", true},
        {{1033}, "colour", false},
        {{2057}, "colour", true},
        {{2057}, "color", false},
        {{1033, 2057}, "color", true},
        {{1033, 2057}, "colour", true},
        {{1033, 2057, 0xFFFF, 0xFFFE, 0xFFFD}, "colour", true},
        {{1033, 2057}, "qwzxv", false},
        {{1036}, "qwzxv", true},          // no dictionary: nothing to hold it against
        {{0xFFFF, 0xFFFE, 0xFFFD}, "qwzxv", true},
        {{1033}, "", true},
        {{2057}, "caf\xc3\xa9", true},    // UTF-16 in, UTF-8 to the dictionary
    };
    for (const Case &c : cases) {
        setLanguages(c.ids);
        EXPECT_EQ(c.correct ? S_OK : kitcom::KVOSPELL_E_MISSPELLED, check(c.word))
            << c.word << " with " << c.ids.size() << " ids starting " << c.ids[0];
    }
}

TEST_F(SpellService, SuggestsFromEachActiveDictionaryWithoutRepeats)
{
    setLanguages({2057});
    const std::vector<std::string> british = suggestions("colur");
    ASSERT_FALSE(british.empty());
    EXPECT_NE(british.end(), std::find(british.begin(), british.end(), "colour"));

    setLanguages({1033, 2057});
    const std::vector<std::string> both = suggestions("colur");
    EXPECT_NE(both.end(), std::find(both.begin(), both.end(), "color"));
    EXPECT_NE(both.end(), std::find(both.begin(), both.end(), "colour"));
    for (std::size_t i = 0; i < both.size(); ++i) {
        for (std::size_t j = i + 1; j < both.size(); ++j) {
            EXPECT_NE(both[i], both[j]) << "repeated suggestion";
        }
    }

    setLanguages({});
    EXPECT_TRUE(suggestions("colur").empty()) << "no active dictionary: an empty list";
}

TEST_F(SpellService, AddedWordsCountInEveryDictionaryAlsoLaterOnes)
{
    setLanguages({1033});
    EXPECT_EQ(kitcom::KVOSPELL_E_MISSPELLED, check("sorvelish"));
    BSTR word = kvospell::LibraryUtil::bstr("sorvelish");
    EXPECT_EQ(S_OK, d_client.d_service->addToDictionary(word));
    SysFreeString(word);
    EXPECT_EQ(S_OK, check("sorvelish"));
    setLanguages({2057});  // loaded after the add
    EXPECT_EQ(S_OK, check("sorvelish"));

    BSTR empty = kvospell::LibraryUtil::bstr("");
    EXPECT_EQ(E_INVALIDARG, d_client.d_service->addToDictionary(empty));
    SysFreeString(empty);
}

TEST_F(SpellService, RefusesBadArgumentsWithoutHarm)
{
    const std::uint16_t id = 1033;
    EXPECT_EQ(E_INVALIDARG, d_client.d_service->setLanguages(nullptr, 1));
    EXPECT_EQ(E_INVALIDARG, d_client.d_service->setLanguages(&id, -1));
    EXPECT_EQ(E_POINTER, d_client.d_service->suggestions(nullptr, nullptr));
    EXPECT_EQ(E_POINTER, d_object->setClient(nullptr));

    const WCHAR lone[] = {u'a', 0xD800, u'b'};
    BSTR        bad    = SysAllocStringLen(lone, 3);
    setLanguages({1033});
    EXPECT_EQ(kitcom::KVOSPELL_E_MISSPELLED, d_client.d_service->check(bad)) << "lone surrogate";
    EXPECT_EQ(E_INVALIDARG, d_client.d_service->addToDictionary(bad));
    SysFreeString(bad);

    // A second client registration hands over the same service again.
    EXPECT_EQ(S_OK, d_object->setClient(&d_client));
    EXPECT_EQ(2, d_client.d_calls);
}

TEST(AutoTextLibrary, LooksUpAndAddsEntries)
{
    HMODULE module = LoadLibraryA("kvoautotext.dll");
    ASSERT_NE(nullptr, module);
    kitcom::IKVOAutoText *autoText = nullptr;
    ASSERT_EQ(S_OK, kvospell::LibraryUtil::createObject(module, "autotext", nullptr, &autoText));

    BSTR word        = kvospell::LibraryUtil::bstr("teh");
    BSTR replacement = reinterpret_cast<BSTR>(1);
    int  unused      = 7;
    EXPECT_EQ(S_FALSE, autoText->lookUp(word, &replacement, &unused)) << "no entry yet";
    EXPECT_EQ(nullptr, replacement);

    BSTR value = kvospell::LibraryUtil::bstr("the");
    EXPECT_EQ(S_OK, autoText->add(word, value));
    SysFreeString(value);
    EXPECT_EQ(S_OK, autoText->lookUp(word, &replacement, &unused));
    EXPECT_EQ("the", kvospell::LibraryUtil::utf8(replacement));
    EXPECT_EQ(0, unused);
    SysFreeString(replacement);

    value = kvospell::LibraryUtil::bstr("th\xc3\xa9");  // a second add replaces
    EXPECT_EQ(S_OK, autoText->add(word, value));
    SysFreeString(value);
    EXPECT_EQ(S_OK, autoText->lookUp(word, &replacement, nullptr));
    EXPECT_EQ("th\xc3\xa9", kvospell::LibraryUtil::utf8(replacement));
    SysFreeString(replacement);

    int count = 0;
    EXPECT_EQ(S_OK, autoText->count(&count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(S_OK, autoText->remove(word));
    EXPECT_EQ(S_FALSE, autoText->lookUp(word, &replacement, nullptr));
    EXPECT_EQ(E_POINTER, autoText->lookUp(word, nullptr, nullptr));
    SysFreeString(word);

    autoText->Release();
    FreeLibrary(module);
}

TEST(SpellLibraries, ExportGetLibraryOnlyAndServeOnlyTheirOwnObject)
{
    struct Case {
        const char *file;
        const char *own;
        const char *other;
    };
    for (const Case &c : {Case{"kvohunspell.dll", "spellcheck", "autotext"},
                          Case{"kvoautotext.dll", "autotext", "spellcheck"}}) {
        HMODULE module = LoadLibraryA(c.file);
        ASSERT_NE(nullptr, module) << c.file;
        EXPECT_NE(nullptr, GetProcAddress(module, "GetLibrary")) << c.file;
        EXPECT_EQ(nullptr, GetProcAddress(module, "SysAllocStringLen")) << c.file << ": hidden";
        IUnknown *object = nullptr;
        EXPECT_EQ(E_INVALIDARG, kvospell::LibraryUtil::createObject(module, c.other, nullptr,
                                                                    IID_IUnknown,
                                                                    reinterpret_cast<void **>(&object)))
            << c.file;
        EXPECT_EQ(S_OK, kvospell::LibraryUtil::createObject(module, c.own, nullptr, IID_IUnknown,
                                                            reinterpret_cast<void **>(&object)))
            << c.file;
        if (object) {
            object->Release();
        }
        FreeLibrary(module);

        HMODULE bare = LoadLibraryA(besideTheTest(std::string("nogetlibrary/") + c.file).c_str());
        ASSERT_NE(nullptr, bare) << c.file;
        EXPECT_EQ(nullptr, GetProcAddress(bare, "GetLibrary")) << c.file;
        FreeLibrary(bare);
    }
}

}  // close unnamed namespace
