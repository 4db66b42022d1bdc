/*
 * Runs the spell-check and auto-text engine in two settings: against libraries found in folders
 * beside the test executable, and against in-process fakes that record calls and count references.
 * The fakes go in through `setSpellCheckService`, answer with chosen results, and let a test see
 * what the engine passed on and whether it gave back each reference it took. Where a test expects
 * a call to do nothing, it first stores an integer in the result, so that an untouched value can
 * be told from a written one.
 */
#include <vusm_hunspell.h>

#include <vibm_comptr.h>

#include <kitwin_comerror.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <winbase_module.h>

#include <wincom_bstr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Cuts the executable's path after its last slash and appends `relative`: "/a/b/test" with "."
// gives "/a/b/.". Without a slash, `npos + 1` wraps to 0 and `relative` comes back alone.
std::string besideTheTest(const std::string &relative)
{
    char        path[4096];
    DWORD       length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string file(path, length);
    return file.substr(0, file.rfind('/') + 1) + relative;
}

// Narrows each UTF-16 unit to one char, so the result is exact for ASCII words only. A null BSTR
// has length 0 and gives an empty string.
std::string utf8(BSTR text)
{
    std::string result;
    for (UINT i = 0; i < SysStringLen(text); ++i) {
        result += char(text[i]);
    }
    return result;
}

// Widens char by char, so `ascii` must hold ASCII only. The length is passed explicitly, so an
// empty string becomes an allocated BSTR of length 0 rather than null. The receiver has to free
// the result.
BSTR bstr(const std::string &ascii)
{
    std::u16string units(ascii.begin(), ascii.end());
    return SysAllocStringLen(units.data(), UINT(units.size()));
}

// The strings of an array datum.
std::vector<std::string> strings(const kemd::ManagedDatum &value)
{
    std::vector<std::string> result;
    // The failed expectation does not end the function, so the type is tested again before
    // `theArray` is read; a datum of another type yields an empty vector.
    EXPECT_EQ(kemd::Datum::e_ARRAY, value.datum().type());
    if (value.datum().type() == kemd::Datum::e_ARRAY) {
        const kemd::DatumArrayRef array = value.datum().theArray();
        for (int i = 0; i < array.length(); ++i) {
            result.emplace_back(array[i].theString());
        }
    }
    return result;
}

// A suggestion list whose items are given; `failing` is the index whose
// item call fails.
class FakeList : public kitcom::IKVOSuggestionList {
  public:
    FakeList(std::vector<std::string> words, int failing)
    : d_words(std::move(words)), d_failing(failing)
    {}
    HRESULT QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Counts only and never deletes, so the fake can live on the stack and its count can still be
    // read after the last release.
    ULONG   AddRef() override { return ++d_count; }
    ULONG   Release() override { return --d_count; }
    HRESULT count(int *count) override
    {
        *count = int(d_words.size());
        return S_OK;
    }
    HRESULT item(int index, BSTR *word) override
    {
        // A failing item leaves `*word` unwritten. A `failing` of -1 matches no index, so every
        // item succeeds.
        if (index == d_failing) {
            return E_FAIL;
        }
        *word = bstr(d_words[index]);
        return S_OK;
    }

    std::vector<std::string> d_words;
    int                      d_failing;
    int                      d_count = 0;
};

// A service that records what it is asked.
class FakeService : public kitcom::IKVOSpellCheckService {
  public:
    HRESULT QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // As in the list, reaching zero deletes nothing; the count starts at 0, so it equals the
    // references the engine holds at the moment.
    ULONG   AddRef() override { return ++d_count; }
    ULONG   Release() override { return --d_count; }
    HRESULT check(BSTR word) override
    {
        d_checked.push_back(utf8(word));
        // Any word but "wrong" is answered with S_FALSE, a success code other than S_OK, so an
        // engine that compared with S_OK would call right words misspelled.
        return utf8(word) == "wrong" ? kitcom::KVOSPELL_E_MISSPELLED : S_FALSE;
    }
    HRESULT suggestions(BSTR, kitcom::IKVOSuggestionList **list) override
    {
        // The caller receives its own reference, as COM asks of an out parameter: the list's count
        // goes from 0 to 1 here and must be back at 0 once the engine is done.
        if (d_list) {
            d_list->AddRef();
        }
        *list = d_list;
        return d_list ? S_OK : E_FAIL;
    }
    HRESULT setLanguages(const std::uint16_t *ids, int count) override
    {
        // Copies the ids, since the array belongs to the caller. One entry is added per call, so
        // the outer size is the number of calls.
        d_languages.emplace_back(ids, ids + count);
        return S_OK;
    }
    HRESULT addToDictionary(BSTR word) override
    {
        d_added.push_back(utf8(word));
        return S_OK;
    }

    int                                     d_count = 0;
    FakeList                               *d_list  = nullptr;
    std::vector<std::string>                d_checked;
    std::vector<std::string>                d_added;
    std::vector<std::vector<std::uint16_t>> d_languages;
};

vibm::ComPtr<vusm::Hunspell> engineFrom(const std::string &folder)
{
    return vibm::ComPtr<vusm::Hunspell>(
        vibm::ComObjectUtil::create<vusm::Hunspell>(nullptr, folder.c_str()));
}

TEST(HunspellTest, ChecksSuggestsAndCorrectsThroughTheLibraries)
{
    vibm::ComPtr<vusm::Hunspell> engine = engineFrom(besideTheTest("."));
    ASSERT_TRUE(engine->hasSpellCheckService());
    ASSERT_TRUE(engine->hasAutoText());

    engine->setLanguages({1033});
    EXPECT_TRUE(engine->isCorrect("color"));
    EXPECT_FALSE(engine->isCorrect("colour"));
    // The new list replaces the earlier one: were 1033 still in force, "color" would go on being
    // accepted below.
    engine->setLanguages({2057, 65535, 65534, 65533});
    EXPECT_TRUE(engine->isCorrect("colour"));
    EXPECT_FALSE(engine->isCorrect("color"));

    kemd::ManagedDatum suggestions;
    engine->getDictionarySuggestions(&suggestions, "colur");
    const std::vector<std::string> words = strings(suggestions);
    EXPECT_NE(words.end(), std::find(words.begin(), words.end(), "colour"));

    // The word must be unknown at first, or its acceptance after `addToDictionary` would prove
    // nothing.
    EXPECT_FALSE(engine->isCorrect("sorvelish"));
    engine->addToDictionary("sorvelish");
    EXPECT_TRUE(engine->isCorrect("sorvelish"));

    kemd::ManagedDatum corrected;
    engine->autoCorrect(&corrected, "teh");
    EXPECT_EQ(kemd::Datum::e_NIL, corrected.datum().type()) << "no entry yet";
    engine->addToAutoCorrect("teh", "the");
    engine->autoCorrect(&corrected, "teh");
    // An assertion rather than an expectation, because `theString` on the next line requires a
    // string datum.
    ASSERT_EQ(kemd::Datum::e_STRING, corrected.datum().type());
    EXPECT_EQ("the", corrected.datum().theString());
}

TEST(HunspellTest, AbsentLibrariesAndLibrariesWithoutGetLibraryLeaveTheFeaturesOut)
{
    for (const char *folder : {"nosuchfolder", "nogetlibrary"}) {
        vibm::ComPtr<vusm::Hunspell> engine = engineFrom(besideTheTest(folder));
        EXPECT_FALSE(engine->hasSpellCheckService()) << folder;
        EXPECT_FALSE(engine->hasAutoText()) << folder;
        // Without a service to ask, every word counts as correct, even a nonsense one, so text is
        // not marked wrong merely because the library is absent.
        EXPECT_TRUE(engine->isCorrect("qwzxv")) << folder;

        kemd::ManagedDatum result;
        // The 7 is a marker: both getters below must leave it in place, and the three setters must
        // return quietly with no service to pass their arguments to.
        result.adopt(kemd::Datum::createInteger(7));
        engine->getDictionarySuggestions(&result, "colur");
        engine->autoCorrect(&result, "teh");
        engine->setLanguages({1033});
        engine->addToDictionary("word");
        engine->addToAutoCorrect("teh", "the");
        EXPECT_EQ(kemd::Datum::e_INTEGER, result.datum().type()) << folder << ": unchanged";
    }
}

TEST(HunspellTest, PassesLanguagesAsTheirLow16BitsAndNothingForAnEmptyList)
{
    vibm::ComPtr<vusm::Hunspell> engine = engineFrom(besideTheTest("nosuchfolder"));
    // Locals are destroyed in reverse order, so the service goes before the engine. The engine
    // therefore has to drop its reference inside the test, which the final
    // `setSpellCheckService(nullptr)` sees to.
    FakeService                  service;
    ASSERT_EQ(S_OK, engine->setSpellCheckService(&service));
    EXPECT_EQ(1, service.d_count);

    engine->setLanguages({});
    EXPECT_TRUE(service.d_languages.empty()) << "an empty list calls nothing";
    // 1033 + 0x10000 is 0x10409; its low 16 bits are 0x0409, which is 1033 again. 65534 fits in 16
    // bits and arrives as 0xFFFE.
    engine->setLanguages({2057, 65534, 1033 + 0x10000});
    ASSERT_EQ(1u, service.d_languages.size());
    EXPECT_EQ((std::vector<std::uint16_t>{0x0809, 0xFFFE, 1033}), service.d_languages[0]);

    EXPECT_TRUE(engine->isCorrect("right")) << "S_FALSE is a success: correct";
    EXPECT_FALSE(engine->isCorrect("wrong"));
    engine->addToDictionary("added");
    EXPECT_EQ(std::vector<std::string>{"added"}, service.d_added);

    // The same service again takes no second reference; null lets it go.
    engine->setSpellCheckService(&service);
    EXPECT_EQ(1, service.d_count);
    engine->setSpellCheckService(nullptr);
    EXPECT_EQ(0, service.d_count);
    EXPECT_FALSE(engine->hasSpellCheckService());
}

TEST(HunspellTest, SuggestionsKeepTheItemsThatCouldBeHadInOrder)
{
    vibm::ComPtr<vusm::Hunspell> engine = engineFrom(besideTheTest("nosuchfolder"));
    FakeService                  service;
    engine->setSpellCheckService(&service);

    struct Case {
        std::vector<std::string> words;
        int                      failing;
        std::vector<std::string> expected;
    };
    // With index 1 failing, "two" is skipped and its neighbours close up. An empty word is a valid
    // item and stays. An empty list still produces an array, of length 0, unlike a failed
    // `suggestions` call.
    const Case cases[] = {
        {{"one", "two", "three"}, 1, {"one", "three"}},
        {{"one", "", "three"}, -1, {"one", "", "three"}},
        {{}, -1, {}},
    };
    for (const Case &c : cases) {
        // The list lives for one turn of the loop, so `d_list` is pointed at the new one before
        // the engine asks again.
        FakeList list(c.words, c.failing);
        service.d_list = &list;
        kemd::ManagedDatum result;
        engine->getDictionarySuggestions(&result, "word");
        EXPECT_EQ(c.expected, strings(result)) << c.words.size() << " words";
        EXPECT_EQ(0, list.d_count) << "the list is released";
    }

    // A null list makes `suggestions` return E_FAIL. It also replaces the pointer to the loop's
    // last list, which no longer exists.
    service.d_list = nullptr;
    kemd::ManagedDatum result;
    result.adopt(kemd::Datum::createInteger(3));
    engine->getDictionarySuggestions(&result, "word");
    EXPECT_EQ(kemd::Datum::e_INTEGER, result.datum().type()) << "no list: unchanged";

    // The engine is released by hand while `service` still exists, so that its count can be read
    // afterwards.
    engine.reset();
    EXPECT_EQ(0, service.d_count) << "the engine lets its service go";
}

TEST(HunspellTest, AnObjectNameThatCannotBeMadeRaisesOutOfMemory)
{
    for (int after : {0, 1}) {  // the auto-text name, then the spell-check name
        // Lets `after` allocations succeed and then fails one, so each round hits a different name
        // during construction.
        wincom::BstrTestHook::failAllocations(1, after);
        try {
            vibm::ComObjectUtil::create<vusm::Hunspell>(nullptr, besideTheTest(".").c_str());
            ADD_FAILURE() << "made, failing after " << after;
        }
        catch (const kitwin::ComError &error) {
            EXPECT_EQ(E_OUTOFMEMORY, error.result()) << "failing after " << after;
        }
        // Switches the hook off before the next round, so that a failure not used up cannot hit a
        // later allocation.
        wincom::BstrTestHook::failAllocations(0);
    }
}

TEST(HunspellTest, OffersNoServicesToTheLibraries)
{
    vibm::ComPtr<vusm::Hunspell> engine = engineFrom(besideTheTest("nosuchfolder"));
    // Starts non-null, so the null found afterwards must have been written by `queryService`,
    // which reports S_OK even though it has nothing to offer.
    void *object = &object;
    EXPECT_EQ(S_OK, engine->queryService(IID_IUnknown, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(E_NOTIMPL, engine->registerService(IID_IUnknown, nullptr));
    EXPECT_EQ(E_NOTIMPL, engine->revokeService(IID_IUnknown));
    EXPECT_EQ(E_NOTIMPL, engine->revokeAll());

    for (const IID *iid : {&kitcom::IID_IKVOSpellCheckClient, &kitcom::IID_IKVOServiceProvider}) {
        void *answer = nullptr;
        EXPECT_EQ(S_OK, engine->QueryInterface(*iid, &answer));
        // A successful QueryInterface hands over a reference, which has to be given back or the
        // engine would outlive its ComPtr.
        static_cast<IUnknown *>(answer)->Release();
    }
}

}  // close unnamed namespace
