#include <vusu_jumplistutil.h>

#include <zuku_reader.h>

#include <zukt_scriptvalue.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <kyrma_sequentialallocator.h>

#include <wincom_destinationlist.h>
#include <wincom_objectcollection.h>
#include <wincom_propvariant.h>
#include <wincom_shellitem.h>
#include <wincom_shelllink.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vusu_jumplistutil_test {
namespace {

typedef vusu::JumpListUtil           Util;
typedef std::vector<std::string>     Journal;
typedef std::pair<const char *, kemd::Datum> Field;

// A shell item of the test's own (the layer makes none).
class TestItem final : public IShellItem {
  public:
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IShellItem)) {
            *ppv = this;
            ++d_count;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++d_count; }
    ULONG Release() override
    {
        const ULONG count = --d_count;
        if (!count) {
            delete this;
        }
        return count;
    }

  private:
    ULONG d_count = 1;
};

class JumpListUtilTest : public ::testing::Test {
  protected:
    JumpListUtilTest()
    : d_links(wincom::ShellLinkTestHook::liveLinks())
    , d_collections(wincom::ObjectCollectionTestHook::liveCollections())
    {
        wincom::ShellLinkTestHook::reset();
    }

    ~JumpListUtilTest() override
    {
        wincom::ShellLinkTestHook::reset();
        wincom::ObjectCollectionTestHook::failAddObjectAfter(-1);
    }

    kemd::Datum text(const char *value) { return kemd::Datum::copyString(value, &d_arena); }

    kemd::Datum map(std::initializer_list<Field> fields)
    {
        kemd::DatumMapBuilder builder(int(fields.size()), &d_arena);
        for (const Field &field : fields) {
            builder.pushBack(field.first, field.second);
        }
        return builder.commit();
    }

    // {"link": {fields}}
    zuku::Reader shortcut(std::initializer_list<Field> fields)
    {
        return zuku::Reader(&d_arena, map({{"link", map(fields)}}));
    }

    // Only the calls made on the link, without the getters' and creation.
    static Journal setters()
    {
        Journal calls;
        for (const std::string &call : wincom::ShellLinkTestHook::journal()) {
            if (call != "create" && call.rfind("Get", 0) != 0) {
                calls.push_back(call);
            }
        }
        return calls;
    }

    static std::string errorOf(const kemd::ManagedDatum &result)
    {
        return result.datum().type() == kemd::Datum::e_ERROR
                   ? std::string(result.datum().theError().message())
                   : "(no error)";
    }

    Util::DestinationList twoLinksAndAnItem()
    {
        Util::DestinationList list;
        for (const char *path : {"/a", "/b"}) {
            Util::Destination entry;
            kemd::ManagedDatum result;
            Util::createShellLinkEntry(&entry, &result, shortcut({{"path", text(path)}}));
            list.push_back(entry);
            if (list.size() == 1) {
                list.push_back(Util::shareItem(new TestItem));
            }
        }
        list.push_back(Util::Destination());
        return list;
    }

    kyrma::SequentialAllocator d_arena;
    long                       d_links;
    long                       d_collections;
};

TEST_F(JumpListUtilTest, FieldsAreSetInOrderTitleFirstAndReadBackWithoutIt)
{
    Util::Destination  entry;
    kemd::ManagedDatum result;
    Util::createShellLinkEntry(&entry, &result,
                               shortcut({{"workingDirectory", text("/tmp")},
                                         {"description", text("Opens a window")},
                                         {"iconIndex", kemd::Datum::createInteger(2)},
                                         {"iconPath", text("/icons/app.ico")},
                                         {"arguments", text("--new")},
                                         {"path", text("/usr/bin/app")},
                                         {"title", text("New window \xc3\xa9")}}));
    ASSERT_EQ(kemd::Datum::e_NIL, result.datum().type()) << errorOf(result);
    const Journal expected = {"SetValue", "Commit", "SetPath", "SetArguments",
                              "SetIconLocation", "SetDescription", "SetWorkingDirectory"};
    EXPECT_EQ(expected, setters());

    // The title went into the store as text.
    IShellLinkW    *link  = std::get<Util::SharedShellLink>(entry).get();
    IPropertyStore *store = nullptr;
    ASSERT_EQ(S_OK, link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void **>(&store)));
    PROPVARIANT title;
    ASSERT_EQ(S_OK, store->GetValue(PKEY_Title, &title));
    EXPECT_EQ(VT_LPWSTR, title.vt);
    EXPECT_EQ(u"New window \u00e9", std::u16string(title.pwszVal));
    PropVariantClear(&title);
    store->Release();

    kemd::ManagedDatum back;
    Util::shellLinkToDatum(&back, entry);
    ASSERT_EQ(kemd::Datum::e_MAP, back.datum().type()) << errorOf(back);
    ASSERT_EQ(1, back.datum().theMap().size());
    const kemd::Datum *inner = back.datum().theMap().find("link");
    ASSERT_NE(nullptr, inner);
    const char *keys[] = {"path", "arguments", "iconPath", "iconIndex", "description",
                          "workingDirectory"};
    ASSERT_EQ(6, inner->theMap().size());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(keys[i], inner->theMap()[i].key()) << i;
    }
    EXPECT_EQ("/usr/bin/app", inner->theMap().find("path")->theString());
    EXPECT_EQ("--new", inner->theMap().find("arguments")->theString());
    EXPECT_EQ(2, inner->theMap().find("iconIndex")->theInteger());
    EXPECT_EQ("/tmp", inner->theMap().find("workingDirectory")->theString());

    entry = Util::Destination();
    EXPECT_EQ(d_links, wincom::ShellLinkTestHook::liveLinks());
}

TEST_F(JumpListUtilTest, FalsyPropertiesAreNotApplied)
{
    struct Case {
        std::vector<Field> fields;
        Journal            setters;
        int                iconIndex;
    };
    const Case cases[] = {
        // A path only: the store is never asked for.
        {{{"path", text("/p")}}, {"SetPath"}, 0},
        {{}, {}, 0},  // an empty link object sets nothing
        {{{"title", text("")}, {"path", kemd::Datum::createNull()},
          {"arguments", kemd::Datum::createBoolean(false)},
          {"description", kemd::Datum::createInteger(0)},
          {"workingDirectory", zukt::ScriptValue::undefined()}},
         {}, 0},
        // An index without a path is ignored; a path without one gives 0.
        {{{"iconIndex", kemd::Datum::createInteger(4)}}, {}, 0},
        {{{"iconPath", text("/i")}}, {"SetIconLocation"}, 0},
        {{{"iconPath", text("/i")}, {"iconIndex", kemd::Datum::createInteger(0)}},
         {"SetIconLocation"}, 0},
        {{{"iconPath", text("/i")}, {"iconIndex", kemd::Datum::createInteger(-3)}},
         {"SetIconLocation"}, -3},
    };
    for (const Case &c : cases) {
        wincom::ShellLinkTestHook::reset();
        kemd::DatumMapBuilder builder(int(c.fields.size()), &d_arena);
        for (const Field &field : c.fields) {
            builder.pushBack(field.first, field.second);
        }
        zuku::Reader       value(&d_arena, map({{"link", builder.commit()}}));
        Util::SharedShellLink link;
        kemd::ManagedDatum result;
        Util::createShellLink(&link, &result, value);
        ASSERT_TRUE(link) << c.setters.size();
        EXPECT_EQ(kemd::Datum::e_NIL, result.datum().type()) << errorOf(result);
        EXPECT_EQ(c.setters, setters());
        WCHAR buffer[16];
        int   index = 99;
        link->GetIconLocation(buffer, 16, &index);
        EXPECT_EQ(c.iconIndex, index);
    }
}

TEST_F(JumpListUtilTest, EachFailureNamesItsStepAndLeavesTheLinkWithTheCaller)
{
    const std::initializer_list<Field> all = {
        {"title", text("T")},          {"path", text("/p")},        {"arguments", text("a")},
        {"iconPath", text("/i")},      {"description", text("d")}, {"workingDirectory", text("/w")}};
    struct Case {
        const char *failing;
        const char *error;
        std::size_t setterCalls;  // made before the failure stopped the steps
    } const cases[] = {
        {"SetValue", "Failed to set property store value", 1},
        {"Commit", "Failed to commit property store", 2},
        {"SetPath", "Failed to set shell link path", 3},
        {"SetArguments", "Failed to set shell link arguments", 4},
        {"SetIconLocation", "Failed to set shell link icon", 5},
        {"SetDescription", "Failed to set shell link description", 6},
        {"SetWorkingDirectory", "Failed to set shell link working directory", 7},
    };
    for (const Case &c : cases) {
        wincom::ShellLinkTestHook::reset();
        wincom::ShellLinkTestHook::failNext(c.failing);
        Util::SharedShellLink link;
        kemd::ManagedDatum    result;
        Util::createShellLink(&link, &result, shortcut(all));
        EXPECT_EQ(c.error, errorOf(result)) << c.failing;
        EXPECT_EQ(c.setterCalls, setters().size()) << c.failing;
        EXPECT_TRUE(link) << c.failing;  // kept for the caller

        // The entry form keeps its destination.
        wincom::ShellLinkTestHook::failNext(c.failing);
        Util::Destination entry = Util::shareItem(new TestItem);
        kemd::ManagedDatum again;
        Util::createShellLinkEntry(&entry, &again, shortcut(all));
        EXPECT_EQ(c.error, errorOf(again)) << c.failing;
        EXPECT_TRUE(std::holds_alternative<Util::SharedShellItem>(entry)) << c.failing;
    }

    wincom::ShellLinkTestHook::reset();
    wincom::ShellLinkTestHook::withoutPropertyStore(true);
    Util::SharedShellLink link;
    kemd::ManagedDatum    result;
    Util::createShellLink(&link, &result, shortcut(all));
    EXPECT_EQ("Failed to instantiate property store reference", errorOf(result));
    EXPECT_EQ(Journal(), setters());  // SetPath never called

    wincom::ShellLinkTestHook::reset();
    wincom::ShellLinkTestHook::failNext("create");
    link.reset();
    Util::createShellLink(&link, &result, shortcut(all));
    EXPECT_EQ("Failed to initialize shell link", errorOf(result));
    EXPECT_FALSE(link);
    EXPECT_EQ(d_links, wincom::ShellLinkTestHook::liveLinks());
}

TEST_F(JumpListUtilTest, InvalidAndMistypedValues)
{
    const kemd::Datum falsy[] = {kemd::Datum::createNull(), kemd::Datum::createBoolean(false),
                                 kemd::Datum::createInteger(0), text("")};
    for (const kemd::Datum &link : falsy) {
        Util::Destination  entry;
        kemd::ManagedDatum result;
        Util::createShellLinkEntry(&entry, &result, zuku::Reader(&d_arena, map({{"link", link}})));
        EXPECT_EQ("Invalid datum provided", errorOf(result));
        EXPECT_TRUE(std::holds_alternative<std::monostate>(entry));
    }
    Util::Destination  entry;
    kemd::ManagedDatum result;
    Util::createShellLinkEntry(&entry, &result, zuku::Reader(&d_arena, map({})));
    EXPECT_EQ("Invalid datum provided", errorOf(result));

    // A value of the wrong type stops the steps with the conversion error.
    wincom::ShellLinkTestHook::reset();
    kemd::ManagedDatum mistyped;
    Util::createShellLinkEntry(&entry, &mistyped,
                               shortcut({{"path", text("/p")},
                                         {"iconPath", text("/i")},
                                         {"iconIndex", text("2")},
                                         {"description", text("d")}}));
    ASSERT_EQ(kemd::Datum::e_ERROR, mistyped.datum().type());
    EXPECT_NE(std::string::npos, errorOf(mistyped).find("iconIndex")) << errorOf(mistyped);
    EXPECT_EQ(Journal({"SetPath"}), setters());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(entry));

    kemd::ManagedDatum notText;
    Util::SharedShellLink link;
    Util::createShellLink(&link, &notText, shortcut({{"path", kemd::Datum::createInteger(7)}}));
    EXPECT_NE(std::string::npos, errorOf(notText).find("path")) << errorOf(notText);

    kemd::ManagedDatum notObject;
    Util::createShellLinkEntry(&entry, &notObject,
                               zuku::Reader(&d_arena, map({{"link", text("x")}})));
    EXPECT_EQ(kemd::Datum::e_ERROR, notObject.datum().type());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(entry));

    kemd::ManagedDatum noLink;
    Util::shellLinkToDatum(&noLink, Util::Destination());
    EXPECT_EQ("Destination is not a shell link", errorOf(noLink));
}

TEST_F(JumpListUtilTest, CollectionsHoldOnlyLinksInOrder)
{
    const Util::DestinationList list = twoLinksAndAnItem();
    IObjectCollection *collection = Util::createObjectCollection(list);
    ASSERT_NE(nullptr, collection);
    UINT count = 0;
    collection->GetCount(&count);
    ASSERT_EQ(2u, count);
    for (UINT i = 0; i < 2; ++i) {
        IShellLinkW *link = nullptr;
        collection->GetAt(i, IID_IShellLinkW, reinterpret_cast<void **>(&link));
        EXPECT_EQ(std::get<Util::SharedShellLink>(list[i == 0 ? 0 : 2]).get(), link);
        link->Release();
    }
    EXPECT_EQ(0u, collection->Release());

    wincom::ObjectCollectionTestHook::failAddObjectAfter(1);
    EXPECT_EQ(nullptr, Util::createObjectCollection(list));
    EXPECT_EQ(d_collections, wincom::ObjectCollectionTestHook::liveCollections());
}

TEST_F(JumpListUtilTest, ListCallsPassCollectionsAndReleaseTheList)
{
    const Util::DestinationList list = twoLinksAndAnItem();
    wincom::RecordingDestinationList *destinations = wincom::RecordingDestinationList::create();

    destinations->AddRef();
    EXPECT_EQ(S_OK, Util::appendCategory(destinations, u"Recent", list));
    destinations->AddRef();
    EXPECT_EQ(S_OK, Util::addUserTasks(destinations, {}));
    wincom::ObjectCollectionTestHook::failAddObjectAfter(0);
    destinations->AddRef();
    destinations->setResult(HRESULT(0x80070005u));
    EXPECT_EQ(HRESULT(0x80070005u), Util::addUserTasks(destinations, list));  // made without one
    EXPECT_EQ(1u, destinations->references());

    const auto &calls = destinations->calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(u"Recent", calls[0].category);
    ASSERT_EQ(2u, calls[0].objects.size());
    EXPECT_EQ(static_cast<IUnknown *>(std::get<Util::SharedShellLink>(list[0]).get()),
              calls[0].objects[0]);
    EXPECT_TRUE(calls[1].hadArray);
    EXPECT_TRUE(calls[1].objects.empty());
    EXPECT_FALSE(calls[2].hadArray);
    EXPECT_EQ(d_collections, wincom::ObjectCollectionTestHook::liveCollections());
    destinations->Release();
}

TEST_F(JumpListUtilTest, RemovedDestinationsReadBackAsLinks)
{
    const Util::DestinationList list = twoLinksAndAnItem();
    wincom::RecordingDestinationList *destinations = wincom::RecordingDestinationList::create();
    TestItem *item = new TestItem;
    destinations->setRemoved({std::get<Util::SharedShellLink>(list[2]).get(), item,
                              std::get<Util::SharedShellLink>(list[0]).get()});
    item->Release();
    destinations->setMinSlots(12);

    UINT                  slots = 0;
    Util::DestinationList removed;
    destinations->AddRef();
    EXPECT_EQ(S_OK, Util::beginList(&slots, &removed, destinations));
    EXPECT_EQ(12u, slots);
    ASSERT_EQ(2u, removed.size());  // the item is no link
    EXPECT_EQ(std::get<Util::SharedShellLink>(list[2]), std::get<Util::SharedShellLink>(removed[0]));
    EXPECT_EQ(std::get<Util::SharedShellLink>(list[0]).get(),
              std::get<Util::SharedShellLink>(removed[1]).get());

    destinations->AddRef();
    EXPECT_EQ(S_OK, Util::getRemovedDestinations(&removed, destinations));
    EXPECT_EQ(4u, removed.size());  // appended

    destinations->setResult(HRESULT(0x80004005u));
    destinations->AddRef();
    EXPECT_EQ(HRESULT(0x80004005u), Util::getRemovedDestinations(&removed, destinations));
    EXPECT_EQ(4u, removed.size());
    EXPECT_EQ(1u, destinations->references());
    destinations->Release();
    removed.clear();
    EXPECT_EQ(d_collections, wincom::ObjectCollectionTestHook::liveCollections());
}

}  // close unnamed namespace
}  // close namespace vusu_jumplistutil_test
