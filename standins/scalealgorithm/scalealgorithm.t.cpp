// The stand-in native algorithm library, loaded as the program loads one:
// its objects walked as the algorithm resolver walks them, and its
// algorithm run by the data layer's algorithm manager through the COM
// adaptors (the engine of every algorithm view).

#include <vusm_algorithmlibrary.h>

#include <pvud_algorithmadaptor.h>
#include <pvud_algorithmfactoryadaptor.h>
#include <pvud_ialgorithmfactory.h>

#include <pvudp_context.h>

#include <tuzxa_algorithmconfig.h>
#include <tuzxa_algorithmeventlistener.h>
#include <tuzxa_algorithmmanager.h>
#include <tuzxa_algorithmresolver.h>

#include <tukx_slottabletransformer.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <winbase_module.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// GetProcAddress returns an untyped pointer, so this has to match the signature of the exported
// function by hand.
typedef int (*LiveObjectsFunction)();

// The least context the factory adaptor can be given: rising node numbers from 1, an empty session
// and recording level 0. The session is a member because it is returned by reference and has to
// outlive the call.
class NoRecording : public pvudp::Context {
  public:
    int createNode() override { return ++d_nodes; }
    const std::shared_ptr<tucp::Session> &debugSession() override { return d_none; }
    int recordingLevel() override { return 0; }

  private:
    std::shared_ptr<tucp::Session> d_none;
    int                            d_nodes = 0;
};

class Resolver : public tuzxa::AlgorithmResolver {
  public:
    // Filled in by the fixture after construction. Stages refer to it as "scale", a name apart
    // from the library's own "ScaleColumn"; other names resolve to null.
    std::shared_ptr<tuzxa::AlgorithmFactory> factory;
    std::shared_ptr<tuzxa::AlgorithmFactory> resolve(std::string_view name) override
    {
        return name == "scale" ? factory : nullptr;
    }
};

class Listener : public tuzxa::AlgorithmEventListener {
  public:
    // Atomic, so that the count stays right when a request is reported from another thread.
    std::atomic<int>         requests{0};
    std::vector<std::string> errors;
    void onComputeNeeded() override { ++requests; }
    void onError(int, std::string_view message) override { errors.emplace_back(message); }
};

// The library, loaded for one test.
class ScaleAlgorithmTest : public ::testing::Test {
  protected:
    // All three stay null until SetUp reaches them. TearDown runs even after a failed assertion in
    // SetUp, hence its null checks.
    HMODULE                  d_module  = nullptr;
    LiveObjectsFunction      d_live    = nullptr;
    vusm::AlgorithmLibrary  *d_library = nullptr;

    void SetUp() override
    {
        d_module = LoadLibraryA("scalealgorithm.dll");
        ASSERT_NE(nullptr, d_module) << "libscalealgorithm.so beside the test";
        auto getLibrary = reinterpret_cast<vusm::GetLibraryFunction>(
                                       GetProcAddress(d_module, "GetLibrary"));
        d_live = reinterpret_cast<LiveObjectsFunction>(
                                       GetProcAddress(d_module, "scaleAlgorithmLiveObjects"));
        ASSERT_NE(nullptr, getLibrary);
        ASSERT_NE(nullptr, d_live);
        // The library comes with one reference, which the fixture holds until TearDown.
        ASSERT_EQ(S_OK, getLibrary(&d_library));
        ASSERT_NE(nullptr, d_library);
    }

    // The order matters: the library is released first, as it counts itself among the live
    // objects, then the count is read, and only then is the module unloaded, because `d_live`
    // points into its code.
    void TearDown() override
    {
        if (d_library) {
            d_library->Release();
        }
        if (d_live) {
            EXPECT_EQ(0, d_live()) << "every object of the library came back";
        }
        if (d_module) {
            FreeLibrary(d_module);
        }
    }

    // The library's factory of "ScaleColumn" (one reference for the caller).
    IAlgorithmFactory *factory()
    {
        BSTR                        name   = SysAllocString(u"ScaleColumn");
        vusm::AlgorithmClassObject *object = nullptr;
        // An EXPECT, since the ASSERT macros return without a value and do not compile in a
        // function that returns one; the null check below handles the failure instead.
        EXPECT_EQ(S_OK, d_library->findObject(name, &object));
        SysFreeString(name);
        if (!object) {
            return nullptr;
        }
        IUnknown *instance = nullptr;
        object->createInstance(nullptr, nullptr, &instance);
        object->Release();
        IAlgorithmFactory *result = nullptr;
        if (instance) {
            // QueryInterface adds a reference for `result`, so releasing `instance` afterwards
            // leaves exactly the one handed to the caller.
            instance->QueryInterface(IID_IAlgorithmFactory, reinterpret_cast<void **>(&result));
            instance->Release();
        }
        return result;
    }
};

// Covers listing and lookup by name, which have to agree on the one name. Every item, string and
// object received is given back here, or the live count in TearDown would not be zero.
TEST_F(ScaleAlgorithmTest, TheLibraryListsAndMakesItsOneObject)
{
    vusm::AlgorithmLibraryEnumerator *enumerator = nullptr;
    ASSERT_EQ(S_OK, d_library->enumerate(&enumerator));
    std::vector<std::u16string> names;
    for (;;) {
        vusm::AlgorithmLibraryItem *item = nullptr;
        // The end of the list is told by a null item, so the returned code is not needed.
        enumerator->next(&item);
        if (!item) {
            break;
        }
        BSTR name = nullptr;
        item->name(&name);
        names.emplace_back(name, SysStringLen(name));
        SysFreeString(name);
        item->Release();
    }
    enumerator->Release();
    EXPECT_EQ(std::vector<std::u16string>{u"ScaleColumn"}, names);

    BSTR                        other  = SysAllocString(u"Other");
    vusm::AlgorithmClassObject *object = nullptr;
    // An unknown name must fail and also leave the out pointer null.
    EXPECT_EQ(E_FAIL, d_library->findObject(other, &object));
    EXPECT_EQ(nullptr, object);
    SysFreeString(other);

    IAlgorithmFactory *made = factory();
    ASSERT_NE(nullptr, made);
    made->Release();
}

// Runs "ScaleColumn" over a table of prices in an algorithm manager.
class ScaleAlgorithmRunTest : public ScaleAlgorithmTest {
  protected:
    // `d_slot` and `d_resolver` only point at objects that the manager comes to own, so they are
    // valid until it is reset. The listener is declared before the manager and therefore outlives
    // it.
    std::shared_ptr<tukb::BasicTable> d_prices = std::make_shared<tukb::BasicTable>();
    tukx::SlotTableTransformer       *d_slot   = nullptr;
    Resolver                         *d_resolver = nullptr;
    Listener                          d_listener;
    std::unique_ptr<tuzxa::AlgorithmManager> d_manager;

    void SetUp() override
    {
        ScaleAlgorithmTest::SetUp();
        const tukp::ColumnInfo columns[] = {{"name", tukp::ColumnType::e_UNKNOWN},
                                            {"price", tukp::ColumnType::e_UNKNOWN}};
        d_prices->insertCols(0, columns, 2);
        d_prices->appendRows(3);
        // Only the price column is filled; the cells of "name" are never set.
        const double prices[] = {1.5, 2, 10};
        for (int r = 0; r < 3; ++r) {
            d_prices->setValue(r, 1, kemd::Datum::createDouble(prices[r]));
        }
        // It replaces the double 2 of this row by an equal integer, so the expected outputs are
        // the same whichever type the cell has.
        d_prices->setValue(1, 1, kemd::Datum::createInteger(2));  // an INTEGER cell too

        auto slot     = kyrma::ManagedPtrUtil::make<tukx::SlotTableTransformer>(nullptr);
        auto resolver = kyrma::ManagedPtrUtil::make<Resolver>(nullptr);
        // Taken before the two owners are moved into the manager, after which they are empty.
        d_slot        = slot.get();
        d_resolver    = resolver.get();
        IAlgorithmFactory *native = factory();
        ASSERT_NE(nullptr, native);
        d_resolver->factory = std::make_shared<pvud::AlgorithmFactoryAdaptor>(
                                native, std::make_shared<NoRecording>(), nullptr);
        // The fixture gives up its own reference, so from here on the native factory lives by what
        // the adaptor holds.
        native->Release();
        d_manager = std::make_unique<tuzxa::AlgorithmManager>(std::move(slot),
                                                              std::move(resolver));
        // Set before any stage is added, so that the request raised while a stage is being added
        // is counted.
        d_manager->setListener(&d_listener);
        ASSERT_EQ(0, d_manager->addTable("prices", kyrma::SharedPtrUtil::toManaged(d_prices)));
    }

    void TearDown() override
    {
        // This has to precede the base class, which expects no live objects and then unloads the
        // code that the algorithms' destructors run in.
        d_manager.reset();  // unbinds and releases every algorithm
        ScaleAlgorithmTest::TearDown();
    }

    // Adds one stage with the parameters "source", "factor" and "output", the last fixed as
    // "twice". The result code is returned instead of asserted, so that tests can expect failure
    // as well.
    int stage(const char *source, double factor)
    {
        tuzxa::AlgorithmConfig config;
        config.d_name    = "scaled";
        config.d_factory = "scale";
        tuzxa::Property *property = config.d_parameters.addProperty();
        property->setName("source");
        kemd::ManagedDatum text;
        text.adopt(kemd::Datum::copyString(source, text.allocator()));
        property->setDatum(text.datum());
        property = config.d_parameters.addProperty();
        property->setName("factor");
        property->setDatum(kemd::Datum::createDouble(factor));
        property = config.d_parameters.addProperty();
        property->setName("output");
        text.adopt(kemd::Datum::copyString("twice", text.allocator()));
        property->setDatum(text.datum());
        std::string error;
        const int   rc = d_manager->addStage(&error, config, true);
        // An error text has to come with a failing code and only with one.
        EXPECT_EQ(rc == 0, error.empty()) << error;
        return rc;
    }

    std::vector<double> output(int column) const
    {
        std::vector<double> values;
        for (int r = 0; r < d_slot->numRows(); ++r) {
            kemd::ManagedDatum value;
            d_slot->getValue(&value, r, column);
            // -1 stands for any cell that is not a double, null cells included, so no test may use
            // prices and factors whose product is -1. An integer output would show up as -1 too.
            values.push_back(value.datum().type() == kemd::Datum::e_DOUBLE
                                 ? value.datum().theDouble()
                                 : -1);
        }
        return values;
    }
};

TEST_F(ScaleAlgorithmRunTest, TheColumnIsCopiedScaledOnEachRun)
{
    ASSERT_EQ(0, stage("prices.price", 2));
    // The two columns of the table and the one the algorithm adds.
    ASSERT_EQ(3, d_slot->numColumns());
    EXPECT_EQ("twice", d_slot->columnInfo(2).name);
    EXPECT_EQ(1, d_listener.requests.load()) << "the first batch asks for a computation";
    // The request alone computes nothing: the output stays null until the pending work is run.
    EXPECT_EQ((std::vector<double>{-1, -1, -1}), output(2));

    d_manager->runPending();
    // 1.5 * 2, 2 * 2 and 10 * 2; the middle one comes from the integer cell.
    EXPECT_EQ((std::vector<double>{3, 4, 20}), output(2));

    d_prices->setValue(0, 1, kemd::Datum::createDouble(100));
    // The count adds up over the test: one request from adding the stage and one from this change.
    EXPECT_EQ(2, d_listener.requests.load());
    d_manager->runPending();
    EXPECT_EQ((std::vector<double>{200, 4, 20}), output(2));

    d_prices->appendRows(1);  // a null price gives a null output
    d_manager->runPending();
    EXPECT_EQ((std::vector<double>{200, 4, 20, -1}), output(2));
    EXPECT_TRUE(d_listener.errors.empty());
}

TEST_F(ScaleAlgorithmRunTest, RequestsFromTheLibrarysOwnThreadAreRunOnTheOwnersThread)
{
    // The library looks at the variable when a batch of changes ends, which first happens while
    // the stage is added. It is therefore set before and can be removed right after, which keeps
    // it out of other tests in this process.
    setenv("SCALEALGORITHM_REQUEST_FROM_THREAD", "1", 1);
    ASSERT_EQ(0, stage("prices.price", 3));
    unsetenv("SCALEALGORITHM_REQUEST_FROM_THREAD");
    EXPECT_EQ(1, d_listener.requests.load());
    d_manager->runPending();
    // 1.5 * 3, 2 * 3 and 10 * 3, computed only by the call above although the request was made on
    // another thread.
    EXPECT_EQ((std::vector<double>{4.5, 6, 30}), output(2));
}

TEST_F(ScaleAlgorithmRunTest, StagesThatCannotBeMadeOrBoundFail)
{
    // Here the native factory reports success with a null algorithm, and adding the stage must
    // still fail.
    EXPECT_NE(0, stage("", 2)) << "the factory makes nothing without a source";
    // This algorithm does get made; it is binding that fails, since only "prices" was added as a
    // table.
    EXPECT_NE(0, stage("nowhere.price", 2)) << "no such input table";
    EXPECT_EQ(0, d_listener.requests.load());
}

}  // close unnamed namespace
