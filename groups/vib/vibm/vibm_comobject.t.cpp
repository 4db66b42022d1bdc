#include <vibm_comobject.h>

#include <vibm_comptr.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Three test interfaces; `IDerived` extends `IFirst`.
const IID k_IID_FIRST   = {0x11111111, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
const IID k_IID_SECOND  = {0x22222222, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};
const IID k_IID_DERIVED = {0x33333333, 3, 3, {3, 3, 3, 3, 3, 3, 3, 3}};
const IID k_IID_THIRD   = {0x44444444, 4, 4, {4, 4, 4, 4, 4, 4, 4, 4}};
const IID k_IID_OTHER   = {0x55555555, 5, 5, {5, 5, 5, 5, 5, 5, 5, 5}};

struct IFirst : IUnknown {
    virtual int first() = 0;
};
struct ISecond : IUnknown {
    virtual int second() = 0;
};
struct IDerived : IFirst {
    virtual int derived() = 0;
};
struct IThird : IUnknown {
    virtual int third() = 0;
};
const IID &comInterfaceId(const IFirst *) { return k_IID_FIRST; }
const IID &comInterfaceId(const ISecond *) { return k_IID_SECOND; }
const IID &comInterfaceId(const IDerived *) { return k_IID_DERIVED; }
const IID &comInterfaceId(const IThird *) { return k_IID_THIRD; }

std::vector<std::string> s_destroyed;

class Pair : public vibm::ComObject<IFirst, ISecond> {
  public:
    explicit Pair(std::shared_ptr<kyrma::Allocator> allocator, int tag = 0)
    : ComObject(std::move(allocator))
    , d_tag(tag)
    {}
    ~Pair() override { s_destroyed.push_back("Pair"); }
    int first() override { return 1 + d_tag; }
    int second() override { return 2 + d_tag; }

  private:
    int d_tag;
};

// A class extended by further interfaces.
class Extended : public vibm::ComObject<Pair, IThird> {
  public:
    explicit Extended(std::shared_ptr<kyrma::Allocator> allocator)
    : ComObject(std::move(allocator), 10)
    {
        // The allocator must still be usable while the destructors run.
        d_scratch = this->allocator()->allocate(8);
    }
    ~Extended() override
    {
        allocator()->deallocate(d_scratch);
        s_destroyed.push_back("Extended");
    }
    int third() override { return 3; }

  private:
    void *d_scratch;
};

class Derived : public vibm::ComObject<IDerived> {
  public:
    using ComObject::ComObject;
    int first() override { return 1; }
    int derived() override { return 4; }
};

TEST(ComObjectTest, CountingAndSelfDestruction)
{
    kyrma::TestAllocator ta;
    s_destroyed.clear();
    Pair *pair = vibm::ComObjectUtil::create<Pair>(&ta);
    EXPECT_EQ(0, pair->refCount());
    EXPECT_EQ(1, ta.numBlocksInUse());
    EXPECT_EQ(1u, static_cast<IFirst *>(pair)->AddRef()) << "first AddRef gives 1";
    EXPECT_EQ(2u, static_cast<ISecond *>(pair)->AddRef()) << "one count for every interface";
    EXPECT_EQ(1u, static_cast<IFirst *>(pair)->Release());
    EXPECT_EQ(0u, static_cast<ISecond *>(pair)->Release());
    EXPECT_EQ(std::vector<std::string>{"Pair"}, s_destroyed);
    EXPECT_EQ(0, ta.numBlocksInUse()) << "freed through its allocator";
}

TEST(ComObjectTest, QueriesOverATwoInterfaceObject)
{
    kyrma::TestAllocator  ta;
    vibm::ComPtr<IFirst>  held(vibm::ComObjectUtil::create<Pair>(&ta));
    Pair                 *pair     = static_cast<Pair *>(held.get());
    IUnknown             *identity = static_cast<vibm::ComObjectData *>(pair);
    struct Case {
        const char *name;
        const IID  *iid;
        void       *expected;  // null: E_NOINTERFACE
    } cases[] = {
        {"IUnknown", &IID_IUnknown, identity},
        {"IFirst", &k_IID_FIRST, static_cast<IFirst *>(pair)},
        {"ISecond", &k_IID_SECOND, static_cast<ISecond *>(pair)},
        {"not listed", &k_IID_OTHER, nullptr},
        {"IThird", &k_IID_THIRD, nullptr},
    };
    for (IUnknown *through : {static_cast<IUnknown *>(static_cast<IFirst *>(pair)),
                              static_cast<IUnknown *>(static_cast<ISecond *>(pair))}) {
        for (const Case &c : cases) {
            const int before = pair->refCount();
            void     *out    = reinterpret_cast<void *>(1);
            HRESULT   hr     = through->QueryInterface(*c.iid, &out);
            EXPECT_EQ(c.expected ? S_OK : E_NOINTERFACE, hr) << c.name;
            EXPECT_EQ(c.expected, out) << c.name;
            EXPECT_EQ(before + (c.expected ? 1 : 0), pair->refCount()) << c.name;
            if (out) {
                static_cast<IUnknown *>(out)->Release();
            }
        }
    }
    EXPECT_EQ(1, pair->refCount());
}

TEST(ComObjectTest, BaseInterfacesAreNotAnswered)
{
    vibm::ComPtr<IDerived> held(vibm::ComObjectUtil::create<Derived>(nullptr));
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, held->QueryInterface(k_IID_FIRST, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(S_OK, held->QueryInterface(k_IID_DERIVED, &out));
    EXPECT_EQ(held.get(), out);
    EXPECT_EQ(4, static_cast<IDerived *>(out)->derived());
    static_cast<IDerived *>(out)->Release();
    EXPECT_EQ(1, static_cast<Derived *>(held.get())->refCount());
}

TEST(ComObjectTest, ExtendedClassSharesOneCountAndIdentity)
{
    kyrma::TestAllocator ta;
    s_destroyed.clear();
    Extended *object = vibm::ComObjectUtil::create<Extended>(&ta);
    vibm::ComPtr<IThird> held(object);
    IUnknown *identity = static_cast<vibm::ComObjectData *>(object);
    struct Case {
        const char *name;
        const IID  *iid;
        void       *expected;
    } cases[] = {
        {"IUnknown", &IID_IUnknown, identity},
        {"IThird (own)", &k_IID_THIRD, static_cast<IThird *>(object)},
        {"IFirst (extended class)", &k_IID_FIRST, static_cast<IFirst *>(object)},
        {"ISecond (extended class)", &k_IID_SECOND, static_cast<ISecond *>(object)},
        {"other", &k_IID_OTHER, nullptr},
    };
    for (const Case &c : cases) {
        const int before = object->refCount();
        void     *out    = nullptr;
        EXPECT_EQ(c.expected ? S_OK : E_NOINTERFACE, held->QueryInterface(*c.iid, &out)) << c.name;
        EXPECT_EQ(c.expected, out) << c.name;
        EXPECT_EQ(before + (c.expected ? 1 : 0), object->refCount()) << c.name;
        if (out) {
            static_cast<IUnknown *>(out)->Release();
        }
    }
    EXPECT_EQ(12, static_cast<ISecond *>(object)->second())
        << "constructor arguments reach the extended class";
    EXPECT_EQ(3, object->third());
    held.reset();
    const std::vector<std::string> order = {"Extended", "Pair"};
    EXPECT_EQ(order, s_destroyed);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ComObjectTest, AllocatorChoiceAndLifetime)
{
    // An empty pointer: the default allocator, without shared ownership.
    kyrma::TestAllocator dflt;
    kyrma::Allocator    *previous = kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(&dflt);
    Pair *viaDefault = vibm::ComObjectUtil::create<Pair>(nullptr);
    EXPECT_EQ(&dflt, viaDefault->allocator());
    EXPECT_EQ(1, dflt.numBlocksInUse());
    viaDefault->AddRef();
    viaDefault->Release();
    EXPECT_EQ(0, dflt.numBlocksInUse());
    kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(previous);

    // The object holds the only shared reference: the allocator lives on
    // through the destructors and is released after the memory is back.
    kyrma::TestAllocator ta;
    bool                 released = false;
    std::shared_ptr<kyrma::Allocator> only(&ta, [&released](kyrma::Allocator *) { released = true; });
    void *memory = ta.allocate(sizeof(Extended));
    Extended *object = ::new (memory) Extended(std::move(only));
    object->AddRef();
    EXPECT_FALSE(released);
    object->Release();
    EXPECT_TRUE(released);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ComObjectTest, UnbalancedReleaseGoesNegativeAndFreesNothing)
{
    kyrma::TestAllocator ta;
    Pair *pair = vibm::ComObjectUtil::create<Pair>(&ta);
    EXPECT_EQ(-1, LONG(pair->Release()));
    EXPECT_EQ(1, ta.numBlocksInUse());
    EXPECT_EQ(0, LONG(pair->AddRef()));
    pair->AddRef();
    pair->Release();
    EXPECT_EQ(0, ta.numBlocksInUse());
}

struct Throws : vibm::ComObject<IThird> {
    explicit Throws(std::shared_ptr<kyrma::Allocator> a)
    : ComObject(std::move(a))
    {
        throw std::runtime_error("no");
    }
    int third() override { return 0; }
};

TEST(ComObjectTest, ACreationThatThrowsReturnsTheMemory)
{
    kyrma::TestAllocator ta;
    EXPECT_THROW(vibm::ComObjectUtil::create<Throws>(&ta), std::runtime_error);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
