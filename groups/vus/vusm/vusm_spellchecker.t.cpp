/*
 * Tests the checker through its COM interface against a real toolkit, and the client host that
 * passes the checker on. The fixture owns the registry, the toolkit and the checker; its `check`
 * helper turns one `checkWord` call into a flag and a vector of words. Most tests use the
 * toolkit's own engine, while the fakes stand in where a test needs failing items or a record of
 * calls.
 */
#include <vusm_spellchecker.h>

#include <vusm_hunspell.h>
#include <vusm_spellcheckclienthost.h>
#include <vusm_urlloaderregistry.h>
#include <vusm_webtoolkit.h>

#include <vibm_comptr.h>

#include <wincom_bstr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace vusm_spellchecker_test {
namespace {

// Widens char by char, which is right for ASCII only. The caller frees the result with
// `SysFreeString`.
BSTR bstr(const std::string &ascii)
{
    std::u16string units(ascii.begin(), ascii.end());
    return SysAllocStringLen(units.data(), UINT(units.size()));
}

// `SysStringLen` is 0 for a null BSTR, so null gives an empty string.
std::string ascii(BSTR text)
{
    std::string result;
    for (UINT i = 0; i < SysStringLen(text); ++i) {
        result += char(text[i]);
    }
    return result;
}

// Everything an enumerator gives, then releases it.
std::vector<std::string> drain(kitcom::IStringEnumerator *list)
{
    std::vector<std::string> words;
    BSTR                     word = nullptr;
    // Each word handed out belongs to the caller, so it is freed once copied; any result but S_OK
    // ends the list.
    while (list->next(&word) == S_OK) {
        words.push_back(ascii(word));
        SysFreeString(word);
    }
    // Drops the reference that `checkWord` took for its caller; `list` must not be used
    // afterwards.
    list->Release();
    return words;
}

// Four suggestions, of which index 1 is empty and index 2 fails, so only "alpha" and "delta" can
// come through.
class FakeList : public kitcom::IKVOSuggestionList {
  public:
    HRESULT QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the fakes live on the stack or inside one another and are
    // never deleted through `Release`.
    ULONG   AddRef() override { return 2; }
    ULONG   Release() override { return 1; }
    HRESULT count(int *count) override
    {
        *count = 4;
        return S_OK;
    }
    HRESULT item(int index, BSTR *word) override
    {
        static const char *const k_WORDS[] = {"alpha", "", "gamma", "delta"};
        // Fails without writing `*word`, so "gamma" is never handed out.
        if (index == 2) {
            return E_FAIL;
        }
        *word = bstr(k_WORDS[index]);
        return S_OK;
    }
};

// Calls every word misspelled and offers the same list each time, so the results do not depend on
// a dictionary.
class FakeService : public kitcom::IKVOSpellCheckService {
  public:
    HRESULT QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG   AddRef() override { return 2; }
    ULONG   Release() override { return 1; }
    HRESULT check(BSTR) override { return kitcom::KVOSPELL_E_MISSPELLED; }
    HRESULT suggestions(BSTR, kitcom::IKVOSuggestionList **list) override
    {
        *list = &d_list;
        return S_OK;
    }
    HRESULT setLanguages(const std::uint16_t *, int) override { return S_OK; }
    HRESULT addToDictionary(BSTR) override { return S_OK; }

    FakeList d_list;
};

class SpellCheckerTest : public ::testing::Test {
  protected:
    SpellCheckerTest()
    : d_toolkit(nullptr, nullptr, &d_registry, nullptr)
    , d_checker(vibm::ComObjectUtil::create<vusm::SpellChecker>(nullptr, &d_toolkit))
    {}

    // Checks `word`: the misspelled flag and the suggestions.
    std::pair<int, std::vector<std::string>> check(const std::string &word)
    {
        BSTR                       text       = bstr(word);
        // `checkWord` writes 0 or 1, so a -1 that comes back shows the flag was never written.
        int                        misspelled = -1;
        kitcom::IStringEnumerator *list       = nullptr;
        EXPECT_EQ(S_OK, d_checker->checkWord(text, &misspelled, &list));
        SysFreeString(text);
        EXPECT_NE(nullptr, list);
        // `EXPECT_NE` does not stop the test, so a null list has to be kept away from `drain`.
        return {misspelled, list ? drain(list) : std::vector<std::string>()};
    }

    // The order matters: members are destroyed in reverse, so the checker goes before the toolkit
    // it points to, and the toolkit before the registry it was given.
    vusm::UrlLoaderRegistry           d_registry;
    vusm::WebToolkit                  d_toolkit;
    vibm::ComPtr<kitcom::ISpellCheck> d_checker;
};

TEST_F(SpellCheckerTest, ChecksWordsAgainstTheToolkitsEngine)
{
    d_toolkit.setSpellCheckLanguages({"en-US"});
    const auto [wrong, suggestions] = check("colour");
    EXPECT_EQ(1, wrong);
    // Searches for the word instead of comparing the whole list, since the dictionary decides
    // which other suggestions come and in what order.
    EXPECT_NE(suggestions.end(), std::find(suggestions.begin(), suggestions.end(), "color"));

    EXPECT_EQ(0, check("color").first);
    // The same checker follows the change because it asks the toolkit's engine anew for each word.
    // The lower-case region is accepted too, and the two spellings swap their results.
    d_toolkit.setSpellCheckLanguages({"en-gb"});
    EXPECT_EQ(0, check("colour").first);
    EXPECT_EQ(1, check("color").first);

    BSTR text       = bstr("color");
    int  misspelled = -1;
    EXPECT_EQ(S_OK, d_checker->checkWord(text, &misspelled, nullptr)) << "no suggestions asked";
    EXPECT_EQ(1, misspelled);
    SysFreeString(text);
}

// No languages are set here, so both spellings pass; the nonsense word shows that words are still
// being checked.
TEST_F(SpellCheckerTest, DefaultLanguagesTakeBothEnglishes)
{
    EXPECT_EQ(0, check("colour").first);
    EXPECT_EQ(0, check("color").first);
    EXPECT_EQ(1, check("qwzxvv").first);
}

TEST_F(SpellCheckerTest, WithoutAServiceEveryWordIsRightAndThereAreNoSuggestions)
{
    // Without a service even a nonsense word counts as correct. `check` also expects a list that
    // is not null, so "no suggestions" means an empty enumerator.
    d_toolkit.spellCheckEngine()->setSpellCheckService(nullptr);
    const auto [wrong, suggestions] = check("qwzxvv");
    EXPECT_EQ(0, wrong);
    EXPECT_TRUE(suggestions.empty());
}

TEST_F(SpellCheckerTest, SuggestionsLeaveOutEmptyAndFailedItems)
{
    FakeService service;
    d_toolkit.spellCheckEngine()->setSpellCheckService(&service);
    const auto [wrong, suggestions] = check("anything");
    EXPECT_EQ(1, wrong);
    EXPECT_EQ((std::vector<std::string>{"alpha", "delta"}), suggestions);
    // The service is a local and the toolkit outlives it, so the engine must let go of it before
    // the test body ends.
    d_toolkit.spellCheckEngine()->setSpellCheckService(nullptr);
}

TEST_F(SpellCheckerTest, AutoCorrectsOnlyWordsWithAnEntry)
{
    d_toolkit.spellCheckEngine()->addToAutoCorrect("teh", "the");
    BSTR word        = bstr("teh");
    BSTR replacement = nullptr;
    EXPECT_EQ(S_OK, d_checker->autoCorrectWord(word, &replacement));
    EXPECT_EQ("the", ascii(replacement));
    SysFreeString(replacement);
    SysFreeString(word);

    word                 = bstr("hte");
    // An address that no conversion would produce serves as a marker: any write to `replacement`
    // shows. It is only compared, never read or freed.
    BSTR       untouched = reinterpret_cast<BSTR>(&word);
    replacement          = untouched;
    EXPECT_EQ(S_OK, d_checker->autoCorrectWord(word, &replacement));
    EXPECT_EQ(untouched, replacement) << "no entry: the out pointer is not written";
    SysFreeString(word);

    // The four operations without effect accept null arguments as well.
    EXPECT_EQ(S_OK, d_checker->addWord(nullptr, 0));
    EXPECT_EQ(S_OK, d_checker->addAutoCorrection(nullptr, nullptr));
    EXPECT_EQ(S_OK, d_checker->ignoreWord(nullptr));
    EXPECT_EQ(S_OK, d_checker->removeWord(nullptr));
}

// Records the connection calls in order.
class FakeClient : public kitcom::ISpellCheckClient {
  public:
    HRESULT QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG   AddRef() override { return 2; }
    ULONG   Release() override { return 1; }
    HRESULT setSpellChecker(kitcom::ISpellCheck *checker) override
    {
        d_calls.push_back("setSpellChecker");
        d_checker = checker;
        return E_FAIL;  // not looked at
    }
    HRESULT connected() override
    {
        d_calls.push_back("connected");
        // Both calls fail here on purpose: the S_OK expected from `connectClient` shows that the
        // host ignores their results.
        return E_FAIL;
    }

    std::vector<std::string> d_calls;
    kitcom::ISpellCheck     *d_checker = nullptr;
};

TEST_F(SpellCheckerTest, ClientHostConnectsTheToolkitsClientToTheWindowsChecker)
{
    // The count is compared with its starting value, so the test does not depend on how many
    // references the fixture holds. The cast is needed because `refCount` is not part of the
    // interface.
    const int before = static_cast<vusm::SpellChecker *>(d_checker.get())->refCount();
    {
        vibm::ComPtr<kitcom::ISpellCheckClientHost> host(
            vibm::ComObjectUtil::create<vusm::SpellCheckClientHost>(nullptr, d_checker.get()));
        EXPECT_EQ(before + 1, static_cast<vusm::SpellChecker *>(d_checker.get())->refCount());

        FakeClient client;
        EXPECT_EQ(S_OK, host->connectClient(&client));
        EXPECT_EQ((std::vector<std::string>{"setSpellChecker", "connected"}), client.d_calls);
        EXPECT_EQ(d_checker.get(), client.d_checker);
        EXPECT_EQ(S_OK, host->disconnectClient(&client));
        // A null client is refused before any call is made on it.
        EXPECT_EQ(E_POINTER, host->connectClient(nullptr));
    }
    EXPECT_EQ(before, static_cast<vusm::SpellChecker *>(d_checker.get())->refCount())
        << "the host lets the checker go";
}

}  // close unnamed namespace
}  // close namespace vusm_spellchecker_test
