/*
 * Drives the jump list mostly through real script calls, with a recording destination list
 * standing where the shell's would be. The fixture publishes the object as a script global, and
 * the tests compare three things: the text a script gets back, the operations the recording list
 * noted, and the reference and link counts. Some tests call the native object or the converter
 * directly, where script text would hide an error code or where plain datum arrays are needed. The
 * link count is taken before each fixture test and checked again after garbage collection, so a
 * leaked shell link fails the test that caused it.
 */
#include <vusa_jumplist.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_conversionexception.h>
#include <zuku_reader.h>


#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>
#include <kyrma_managedptr.h>
#include <kyrma_sequentialallocator.h>

#include <wincom_classregistry.h>
#include <wincom_destinationlist.h>
#include <wincom_objectcollection.h>
#include <wincom_shelllink.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vusa_jumplist_test {
namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// The thresholds must let ERROR records through to the observer, since `errors` finds just what
// was published there.
kivl_LoggerManagerConfiguration logEverything()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

// A shell link with every field the shell reads back.
IShellLinkW *newLink(const char16_t *path)
{
    // The link is returned with the one reference from its creation, which the caller must release
    // or hand over. The values set here reappear in the expected text of the read-back test.
    IShellLinkW *link = nullptr;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IShellLinkW, reinterpret_cast<void **>(&link)));
    link->SetPath(path);
    link->SetArguments(u"--open");
    link->SetIconLocation(u"/icons/app.ico", 3);
    link->SetDescription(u"Open it");
    link->SetWorkingDirectory(u"/work");
    return link;
}

// A recording list under a jump list published as the script global
// "jumps".
class JumpListTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The baseline must be read before anything can create a link, because TearDown compares
        // against it.
        d_links = wincom::ShellLinkTestHook::liveLinks();
        // The list starts with the test's reference, and publishing adds the jump list's own. Once
        // the test's is released, `d_list` is a borrowed pointer, valid while the jump list lives.
        d_list  = wincom::RecordingDestinationList::create();
        d_jumps = publish("jumps", d_list, &d_native);
        d_list->Release();  // the jump list holds it now
    }

    void TearDown() override
    {
        // A script global and a native handle each keep the object alive, so both are dropped
        // before collecting; only then can the destructors run and the link count be meaningful.
        // Clearing "none" also covers the one test that publishes it.
        d_env.setGlobal("jumps", nullptr);
        d_env.setGlobal("none", nullptr);
        d_jumps.reset();
        d_none.reset();
        d_env.collectGarbage();
        EXPECT_EQ(d_links, wincom::ShellLinkTestHook::liveLinks()) << "every link released";
    }

    ObjectPtr publish(const char *global, ICustomDestinationList *list, vusa::JumpList **native)
    {
        kyrma::ManagedPtr<vusa::JumpList> jumps =
            kyrma::ManagedPtrUtil::make<vusa::JumpList>(nullptr, &d_env.engine(), list, nullptr);
        *native          = jumps.get();
        // The raw pointer has to be taken before this move, which empties `jumps` and makes the
        // script object the owner. The pointer is therefore good only as long as that object
        // lives.
        ObjectPtr object = zuki::FactoryUtil::create(&d_env.engine(), std::move(jumps));
        d_env.setGlobal(global, object.get());
        return object;
    }

    std::string run(const std::string &source)
    {
        const std::string text = d_env.evaluate(source);
        // Keeps the first line, so whatever follows an error message is dropped. For a one-line
        // answer such as "0", `find` gives npos and `substr` returns the whole text.
        return text.substr(0, text.find('\n'));
    }

    std::vector<std::string> operations() const
    {
        std::vector<std::string> names;
        for (const auto &call : d_list->calls()) {
            names.push_back(call.operation);
        }
        return names;
    }

    std::vector<std::string> errors() const
    {
        // Other components may log too, so only ERROR records of the jump list's own category
        // count.
        std::vector<std::string> found;
        for (int i = 0; i < d_observer.numPublications(); ++i) {
            const auto p = d_observer.publication(i);
            if (p.category == "VUSA.JumpList" && p.severity == kivl_Severity::e_ERROR) {
                found.push_back(p.message);
            }
        }
        return found;
    }

    // Declaration order matters here: the manager is given the observer's address and must be
    // destroyed before it, and the environment must outlive the object handles declared after it.
    kivl_TestObserver                 d_observer;
    kivl_LoggerManager                d_manager{&d_observer, logEverything()};
    gaxm::ScriptEnvironmentTestUtil   d_env;
    long                              d_links  = 0;
    wincom::RecordingDestinationList *d_list   = nullptr;
    vusa::JumpList                   *d_native = nullptr;
    ObjectPtr                         d_jumps;
    vusa::JumpList                   *d_noneNative = nullptr;
    ObjectPtr                         d_none;
};

TEST_F(JumpListTest, EachMethodIsOneListCallAndAnswersZero)
{
    EXPECT_EQ(1u, d_list->references()) << "the jump list's own";
    // Runs in step with `answers` below, and the order also fixes the indexes into the recorded
    // calls, so a new entry has to be added in all three places.
    const char *const calls[] = {
        "jumps.setAppID('Sorvel.App')",
        "jumps.beginList().minSlots",
        "jumps.appendKnownCategory(2)",
        "jumps.appendCategory('Recent', [{link: {path: '/a', title: 'A'}}, {link: {path: '/b'}}])",
        "jumps.addUserTasks([{link: {path: '/t', arguments: '-x'}}])",
        "jumps.commitList()",
        "jumps.abortList()",
        "jumps.getRemovedDestinations().length",
        "jumps.deleteList('')",
        "jumps.setAppID('')",
    };
    // The "10" is the slot count the recording list reports by default. The "0" at index 7 is the
    // length of an empty array, not a method's success value.
    const char *const answers[] = {"0", "10", "0", "0", "0", "0", "0", "0", "0", "0"};
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        EXPECT_EQ(answers[i], run(calls[i])) << calls[i];
    }
    EXPECT_EQ((std::vector<std::string>{"SetAppID", "BeginList", "AppendKnownCategory",
                                        "AppendCategory", "AddUserTasks", "CommitList",
                                        "AbortList", "GetRemovedDestinations", "DeleteList",
                                        "SetAppID"}),
              operations());
    // Entry i belongs to script call i. Entry 3 is the category with two links, entry 4 the single
    // task, and entries 8 and 9 are the calls with an empty id.
    const auto &recorded = d_list->calls();
    EXPECT_EQ(u"Sorvel.App", recorded[0].category);
    EXPECT_EQ(2, recorded[2].knownCategory);
    EXPECT_EQ(u"Recent", recorded[3].category);
    EXPECT_EQ(2u, recorded[3].objects.size());
    EXPECT_EQ(1u, recorded[4].objects.size());
    for (int i : {8, 9}) {
        EXPECT_TRUE(recorded[i].hadText) << "an empty id is passed, not a null one";
        EXPECT_EQ(u"", recorded[i].category);
    }
    EXPECT_EQ(1u, d_list->references()) << "the utilities released what they were lent";
}

TEST_F(JumpListTest, OnlyNegativeResultsFailWithTheMethodsText)
{
    struct Case {
        const char *call;
        const char *text;
    } const cases[] = {
        {"jumps.appendKnownCategory(1)", "Failed to append known category"},
        {"jumps.appendCategory('c', [])", "Failed to append category"},
        {"jumps.addUserTasks([])", "Failed to add user tasks"},
        {"jumps.abortList()", "Failed to begin custom jump list"},
        {"jumps.beginList()", "Failed to begin custom jump list"},
        {"jumps.commitList()", "Failed to begin custom jump list"},
        {"jumps.deleteList('a')", "Failed to delete custom jump list"},
        {"jumps.getRemovedDestinations()", "Failed to get removed destinations"},
        {"jumps.setAppID('a')", "Failed to set application ID"},
    };
    // The cast makes the value negative, and from here the list answers with it for each operation
    // below.
    d_list->setResult(HRESULT(0x80004005u));
    for (const Case &c : cases) {
        const std::string answer = run(c.call);
        EXPECT_NE(std::string::npos, answer.find(c.text)) << c.call << ": " << answer;
    }
    // Script text shows the message but not the code, so one call is made natively to read the
    // error datum itself.
    kemd::ManagedDatum result;
    d_native->commitList(&result);
    ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
    EXPECT_EQ(1, result.datum().theError().code());

    d_list->setResult(S_FALSE);  // a success code
    // Covers both routes: the first two calls go straight to the interface, the third passes
    // through the utility with a lent reference.
    for (const char *call : {"jumps.commitList()", "jumps.setAppID('a')", "jumps.addUserTasks([])"}) {
        EXPECT_EQ("0", run(call)) << call;
    }
    // Shows that lent references are given back after failures as well as after successes.
    EXPECT_EQ(1u, d_list->references());
}

TEST_F(JumpListTest, WithoutAListEveryMethodFailsAndNothingIsCalled)
{
    d_none = publish("none", nullptr, &d_noneNative);
    // The one record comes from the constructor; the recording list behind "jumps" has caused
    // none.
    ASSERT_EQ(1u, errors().size());
    EXPECT_EQ("NULL ICustomDestinationList pointer provided", errors()[0]);
    // The appendCategory call carries a valid link on purpose: its argument converts first and the
    // missing list is noticed afterwards, so that link must still be released, which TearDown
    // verifies.
    for (const char *call :
         {"none.appendKnownCategory(1)", "none.appendCategory('c', [{link: {path: '/a'}}])",
          "none.addUserTasks([])", "none.abortList()", "none.beginList()", "none.commitList()",
          "none.deleteList('a')", "none.getRemovedDestinations()", "none.setAppID('a')"}) {
        const std::string answer = run(call);
        EXPECT_NE(std::string::npos, answer.find("Jump list interface not found.")) << call << ": "
                                                                                  << answer;
    }
    EXPECT_TRUE(d_list->calls().empty());
}

TEST_F(JumpListTest, BadArgumentsFailBeforeAnyListCall)
{
    // Taken so that the links made for good elements ahead of a bad one can be shown to be gone at
    // the end.
    const long before = wincom::ShellLinkTestHook::liveLinks();
    // The cases cover a wrong container type, a missing argument, a bad second element after a
    // good first one, wrong scalar types and a wrong `this`. Each text is matched as a part of the
    // answer.
    struct Case {
        const char *call;
        const char *text;
    } const cases[] = {
        {"jumps.appendCategory('c', 5)",
         "Type Error: expected 'array', but received 'integer' from arguments[1]"},
        {"jumps.addUserTasks('x')", "expected 'array', but received 'string' from arguments[0]"},
        {"jumps.addUserTasks()", "expected 'array'"},
        {"jumps.addUserTasks([{link: {path: '/a'}}, {path: '/b'}])", "Invalid datum provided"},
        {"jumps.addUserTasks([{link: {path: '/a'}}, 7])",
         "Expected: map but received: int from arguments[0][1]"},  // the reader's own
        {"jumps.appendKnownCategory(-1)", "expected 'unsigned int'"},
        {"jumps.appendKnownCategory(1.5)", "expected 'unsigned int'"},
        {"jumps.appendKnownCategory('1')", "expected 'unsigned int'"},
        {"jumps.setAppID(3)", "expected 'string'"},
        {"jumps.deleteList()", "expected 'string'"},
        {"jumps.appendCategory(null, [])", "expected 'string'"},
        {"jumps.commitList.call({})", "bad 'this' argument"},
    };
    for (const Case &c : cases) {
        const std::string answer = run(c.call);
        EXPECT_NE(std::string::npos, answer.find(c.text)) << c.call << ": " << answer;
    }
    // An element that is a map but lacks "link" is refused without naming a place, unlike the 7
    // above, which is reported at arguments[0][1].
    const std::string invalid = run("jumps.addUserTasks([{link: {path: '/a'}}, {}])");
    EXPECT_EQ(std::string::npos, invalid.find("arguments[")) << "no path: " << invalid;
    EXPECT_TRUE(d_list->calls().empty());
    d_env.collectGarbage();
    EXPECT_EQ(before, wincom::ShellLinkTestHook::liveLinks()) << "the first element's link went";
}

TEST_F(JumpListTest, AClaimedLengthReservesNothing)
{
    // A sparse array claims a hundred million elements; the second is
    // missing, so the conversion stops there, having made one link.
    const std::string answer = run("var big = [{link: {path: '/a'}}]; big.length = 100000000;"
                                   "jumps.addUserTasks(big)");
    // The message is about the undefined element at index 1, which proves the loop got that far; a
    // failed allocation for the claimed length would have given a different text.
    EXPECT_NE(std::string::npos, answer.find("Expected: map but received: undefined")) << answer;
    EXPECT_TRUE(d_list->calls().empty());
}

TEST_F(JumpListTest, DatumArraysConvertDirectly)
{
    // All datums below take their memory from this arena and are never destroyed one by one, so it
    // must outlive them.
    kyrma::SequentialAllocator arena;
    kemd::DatumMapBuilder      link(1, &arena);
    link.pushBack("path", kemd::Datum::copyString("/direct", &arena));
    kemd::DatumMapBuilder outer(1, &arena);
    outer.pushBack("link", link.commit());
    const kemd::Datum       element = outer.commit();
    // Room for two but one appended: the converter has to go by the array's length, 1, not by its
    // capacity.
    kemd::DatumArrayBuilder builder(2, &arena);
    builder.append(&element, 1);
    const kemd::Datum nil = kemd::Datum::createNull();
    const kemd::Datum one = builder.commit();

    typedef zuku::ArgumentConverter<vusa::JumpList::DestinationList> Converter;
    // Raw, suitably aligned bytes, because the converter constructs the vector in place.
    alignas(vusa::JumpList::DestinationList) unsigned char
        storage[sizeof(vusa::JumpList::DestinationList)];
    vusa::JumpList::DestinationList *list = Converter::convert(storage, 0, &one, &arena);
    ASSERT_EQ(1u, list->size());
    EXPECT_NE(nullptr, std::get<vusu::JumpListUtil::SharedShellLink>((*list)[0]));
    // The storage does not own the vector, so it is destroyed here explicitly; this releases its
    // link and frees the bytes for the next conversion.
    std::destroy_at(list);

    kemd::DatumArrayBuilder mixed(2, &arena);
    mixed.append(&element, 1);
    mixed.append(&nil, 1);
    const kemd::Datum two = mixed.commit();
    try {
        // The argument index 2 and the element index 1 give the place arguments[2][1] expected
        // below. No destroy follows a throw, since the converter has already torn down the partly
        // filled vector.
        Converter::convert(storage, 2, &two, &arena);
        ADD_FAILURE() << "a null element converted";
    }
    catch (const zukt::ConversionException &exception) {
        // The code and text the utility leaves for that element, kept.
        kemd::ManagedDatum              direct(&arena);
        vusu::JumpListUtil::Destination unused;
        // Run without a path, so only the code is compared with the thrown one; the text with its
        // place is checked separately.
        vusu::JumpListUtil::createShellLinkEntry(&unused, &direct,
                                                 zuku::Reader(&arena, nil, nullptr));
        ASSERT_EQ(kemd::Datum::e_ERROR, direct.datum().type());
        EXPECT_EQ(direct.datum().theError().code(), exception.code());
        EXPECT_EQ("Expected: map but received: null from arguments[2][1]",
                  std::string(exception.message()));
    }

    // An element without "link": the utility's own error, code and text.
    kemd::DatumMapBuilder empty(0, &arena);
    const kemd::Datum     bare = empty.commit();
    kemd::DatumArrayBuilder noLink(1, &arena);
    noLink.append(&bare, 1);
    const kemd::Datum three = noLink.commit();
    try {
        Converter::convert(storage, 0, &three, &arena);
        ADD_FAILURE() << "an element without a link converted";
    }
    catch (const zukt::ConversionException &exception) {
        EXPECT_EQ(1, exception.code());
        EXPECT_EQ("Invalid datum provided", std::string(exception.message()));
    }
}

TEST_F(JumpListTest, RemovedLinksComeBackAsDestinations)
{
    // With nothing removed the result must still carry both keys in this order and an empty array.
    // On a mismatch the script returns the actual keys, which makes the failure readable.
    EXPECT_EQ("10 0", run("var b = jumps.beginList();"
                          "Object.keys(b) + '' === 'minSlots,removedItems' ?"
                          "b.minSlots + ' ' + b.removedItems.length : Object.keys(b) + ''"));

    IShellLinkW *first  = newLink(u"/one");
    IShellLinkW *second = newLink(u"/two");
    d_list->setRemoved({first, second});
    // The test gives up its references once the list has been handed the links, so the later reads
    // depend on the references the list holds.
    first->Release();
    second->Release();
    d_list->setMinSlots(7);
    // Reads as 7 slots, 2 items, the six fields of the first link, the path of the second, then
    // the first link's keys. The keys are an inner array, so join sets commas between them, and no
    // title is among them.
    const std::string expected =
        "7 2 /one --open /icons/app.ico 3 Open it /work /two "
        "path,arguments,iconPath,iconIndex,description,workingDirectory";
    EXPECT_EQ(expected, run("var b = jumps.beginList(); var l = b.removedItems[0].link;"
                            "[b.minSlots, b.removedItems.length, l.path, l.arguments, l.iconPath,"
                            " l.iconIndex, l.description, l.workingDirectory,"
                            " b.removedItems[1].link.path, Object.keys(l)].join(' ')"));
    EXPECT_EQ("2 /one /two", run("var r = jumps.getRemovedDestinations();"
                                 "[r.length, r[0].link.path, r[1].link.path].join(' ')"));
    EXPECT_EQ(1u, d_list->references());
}

TEST_F(JumpListTest, ADestinationThatCannotBeReadIsTheError)
{
    // The shell reports links only, so the reading fails only for what is
    // not one; the error is the result, never an element of an array.
    vusu::JumpListUtil::DestinationList destinations;
    // The reference that `newLink` returns passes to the shared link here; releasing it again
    // would be one too many.
    destinations.push_back(vusu::JumpListUtil::shareLink(newLink(u"/one")));
    // A default destination holds no shell link. Placed second, it also shows that an already
    // converted first element does not turn the result into a partial array.
    destinations.push_back(vusu::JumpListUtil::Destination());
    kemd::ManagedDatum result;
    vusa::JumpList::writeDestinations(&result, destinations);
    ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
    EXPECT_EQ(1, result.datum().theError().code());
    EXPECT_EQ("Destination is not a shell link", std::string(result.datum().theError().message()));

    // With the bad entry gone, the same call yields an array of one, so the error above came from
    // that entry alone.
    destinations.pop_back();
    kemd::ManagedDatum good;
    vusa::JumpList::writeDestinations(&good, destinations);
    ASSERT_EQ(kemd::Datum::e_ARRAY, good.datum().type());
    EXPECT_EQ(1, good.datum().theArray().length());
}

TEST_F(JumpListTest, TheDestructorReleasesTheListAndDisposeDoesNot)
{
    // Keeps the list alive past the jump list's end; without it the final count would be read from
    // an object that may already be gone.
    d_list->AddRef();  // the test's own
    EXPECT_EQ(2u, d_list->references());
    d_native->dispose();
    EXPECT_EQ(2u, d_list->references());
    // The global and the handle must both go before the collector can destroy the object, which
    // takes the count from 2 to 1. TearDown repeats these steps on values that are already empty.
    d_env.setGlobal("jumps", nullptr);
    d_jumps.reset();
    d_env.collectGarbage();
    EXPECT_EQ(1u, d_list->references());
    d_list->Release();
}

TEST(JumpListCreationTest, TheShellsListIsCreatedWhenItsClassIsServed)
{
    ICustomDestinationList *list = vusa::JumpList::createDestinationList();
    ASSERT_NE(nullptr, list);
    // The cast shows that the class id parsed from text led to the registered recording class, and
    // the count that follows shows that the caller got exactly one reference.
    auto *recording = dynamic_cast<wincom::RecordingDestinationList *>(list);
    ASSERT_NE(nullptr, recording);
    EXPECT_EQ(1u, recording->references());
    list->Release();

    // With the class no longer served, creation fails and must give null. It is registered again
    // below because the registry is shared, and later tests in the same process would otherwise
    // find it missing.
    ASSERT_TRUE(wincom::ClassRegistry::unregisterClass(CLSID_DestinationList));
    EXPECT_EQ(nullptr, vusa::JumpList::createDestinationList());
    wincom::ClassRegistry::registerClass(CLSID_DestinationList, &wincom::createDestinationList);
}

}  // close unnamed namespace
}  // close namespace vusa_jumplist_test
