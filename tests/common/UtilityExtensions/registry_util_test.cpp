// registry_util_test.cpp - registry key and value objects on the temporary
// prefix in both views, the texts of values, and the path helpers.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RegistryUtil.h"
#include "UtilityExtensionFactory.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "spine_test_prefix.h"
#include "tests/support/FailingNew.h"

namespace {

namespace reg = platform::reg;
using Bytes = std::vector<std::uint8_t>;

constexpr wchar_t kScratch[] = L"Software\\TavloUtilTest";
// kView32 and kView64 are the view selectors passed to CRegistryUtil. The round-trip test checks
// that kView32 puts HKLM keys under Wow6432Node and that kView64 does not.
constexpr LONG kView32 = 0;
constexpr LONG kView64 = 1;

// Gives the UTF-16LE bytes of a string. The tests write these bytes as raw string data with SetRaw
// and compare them against DataOf.
Bytes Wide(const std::wstring& s)
{
    return platform::text::ToUtf16LE(s, true);
}

// Returns an empty vector when GetData is null, so a value that holds no data compares equal to
// Bytes().
Bytes DataOf(IRegistryValue* v)
{
    return v->GetData() ? Bytes(v->GetData(), v->GetData() + v->GetSize()) : Bytes();
}

// Whether a key exists, asked of the layer directly in the given view mask.
bool KeyThere(reg::HKEY root, const std::wstring& path, REGSAM view)
{
    reg::Key k;
    if (k.Open(root, path, KEY_READ | view) != 0)
        return false;
    return true;
}

// Writes a value through the platform layer and creates the key path if it is missing. An ASSERT
// failing in this void helper only returns from the helper, not from the calling test.
void SetRaw(const std::wstring& path, const std::wstring& name, DWORD type, const Bytes& data, REGSAM view)
{
    reg::Key k;
    ASSERT_EQ(k.Create(reg::HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS | view), 0);
    ASSERT_EQ(reg::SetValue(k.get(), name, type, data), 0);
}

// Releases an entity at the end of a scope.
template <class T> struct Held {
    // Takes over one reference and releases it when the scope ends. A null pointer is accepted, so
    // results that may be nullptr can be held too.
    T* p;
    explicit Held(T* q) : p(q) {}
    ~Held()
    {
        if (p)
            p->Release();
    }
    T* operator->() const { return p; }
    T* get() const { return p; }
};

class RegistryObjects : public ::testing::Test {
protected:
    // Wiping before the object is created means leftovers from an earlier aborted run cannot
    // change what the tests see.
    void SetUp() override
    {
        Wipe();
        util_ = new CRegistryUtil();
    }
    void TearDown() override
    {
        util_->Release();
        Wipe();
    }
    // Removes the scratch tree from three places: HKLM in both views and HKCU in the 64-bit view.
    // The results are not checked, so a tree that is already missing is fine.
    static void Wipe()
    {
        reg::DeleteTree(reg::HKEY_LOCAL_MACHINE, kScratch, KEY_WOW64_64KEY);
        reg::DeleteTree(reg::HKEY_LOCAL_MACHINE, kScratch, KEY_WOW64_32KEY);
        reg::DeleteTree(reg::HKEY_CURRENT_USER, kScratch, KEY_WOW64_64KEY);
    }
    // Joins the parts with a single backslash, for example Sub(L"A\\B") gives
    // "Software\\TavloUtilTest\\A\\B".
    static std::wstring Sub(const std::wstring& rest) { return std::wstring(kScratch) + L"\\" + rest; }

    CRegistryUtil* util_ = nullptr;
};

// ------------------------------------------------------------ names, paths

TEST_F(RegistryObjects, HiveNames)
{
    // Only full hive names match, in any letter case. Abbreviations, HKEY_CLASSES_ROOT and the
    // empty string all give nullptr.
    EXPECT_EQ(util_->RootFromName(L"hkey_local_machine"), reg::HKEY_LOCAL_MACHINE);
    EXPECT_EQ(util_->RootFromName(L"HKEY_CURRENT_USER"), reg::HKEY_CURRENT_USER);
    EXPECT_EQ(util_->RootFromName(L"HKEY_USERS"), reg::HKEY_USERS);
    EXPECT_EQ(util_->RootFromName(L"HKLM"), nullptr);
    EXPECT_EQ(util_->RootFromName(L"HKEY_CLASSES_ROOT"), nullptr);
    EXPECT_EQ(util_->RootFromName(L""), nullptr);

    // Only the hives that RootFromName accepts have a name. HKEY_CLASSES_ROOT and null both give
    // an empty string.
    EXPECT_EQ(util_->NameFromRoot(reg::HKEY_LOCAL_MACHINE), L"HKEY_LOCAL_MACHINE");
    EXPECT_EQ(util_->NameFromRoot(reg::HKEY_USERS), L"HKEY_USERS");
    EXPECT_EQ(util_->NameFromRoot(reg::HKEY_CLASSES_ROOT), L"");
    EXPECT_EQ(util_->NameFromRoot(nullptr), L"");

    // A full hive name in any case maps to its abbreviation. A name that is already abbreviated
    // gives an empty string.
    EXPECT_EQ(util_->ShortRootName(L"Hkey_Current_User"), L"HKCU");
    EXPECT_EQ(util_->ShortRootName(L"HKEY_USERS"), L"HKU");
    EXPECT_EQ(util_->ShortRootName(L"HKLM"), L"");

    // Ids 0, 3 and 7 and the out-of-range id -1 all map to HKLM, so any id not listed falls back
    // to HKLM.
    struct {
        int id;
        reg::HKEY root;
    } const sections[] = {
        {0, reg::HKEY_LOCAL_MACHINE}, {1, reg::HKEY_CLASSES_ROOT},  {2, reg::HKEY_CURRENT_USER},
        {3, reg::HKEY_LOCAL_MACHINE}, {4, reg::HKEY_USERS},         {5, reg::HKEY_CURRENT_CONFIG},
        {6, reg::HKEY_DYN_DATA},      {7, reg::HKEY_LOCAL_MACHINE}, {-1, reg::HKEY_LOCAL_MACHINE},
    };
    for (const auto& s : sections)
        EXPECT_EQ(util_->RootFromSectionId(s.id), s.root) << s.id;
}

TEST_F(RegistryObjects, DisplayPaths)
{
    // A path under HKEY_USERS is shown as HKCU with its leading SID component dropped, while
    // ".DEFAULT" is kept as it is. HKEY_CLASSES_ROOT has no prefix, so its path starts with a bare
    // backslash.
    struct {
        reg::HKEY root;
        const wchar_t* path;
        const wchar_t* shown;
    } const cases[] = {
        {reg::HKEY_USERS, L"S-1-5-21-1-2-3-1001\\Software\\X", L"HKCU\\Software\\X"},
        {reg::HKEY_LOCAL_MACHINE, L"Software\\X", L"HKLM\\Software\\X"},
        {reg::HKEY_CURRENT_USER, L"Software\\X", L"HKCU\\Software\\X"},
        {reg::HKEY_CLASSES_ROOT, L"CLSID\\X", L"\\CLSID\\X"},
        {reg::HKEY_USERS, L".DEFAULT", L"HKCU\\.DEFAULT"}, // no SID component to drop
    };
    for (const auto& c : cases) {
        // The keys here are never created. A display path comes only from the object's root and
        // path, and a value's path is the key's path plus "\\" and the value name.
        Held<IRegistryKey> key(util_->OpenKey(c.root, c.path, kView32));
        EXPECT_EQ(util_->KeyDisplayPath(key.get()), c.shown) << c.path;
        Held<IRegistryValue> value(util_->OpenValue(c.root, c.path, L"Run", REG_SZ, kView32));
        EXPECT_EQ(util_->ValueDisplayPath(value.get()), std::wstring(c.shown) + L"\\Run");
    }
    EXPECT_EQ(util_->ValueDisplayPath(nullptr), L"");
    EXPECT_EQ(util_->KeyDisplayPath(nullptr), L"");
}

TEST_F(RegistryObjects, PathComponents)
{
    // One flag, lastOk, is expected from both TrimLastComponent and LastComponent. With no
    // backslash, every helper returns FALSE and leaves the string unchanged. For "a\\", trimming
    // the last part gives "a", and both trimming the first part and taking the last part give "".
    struct {
        const wchar_t* in;
        BOOL lastOk;
        const wchar_t* trimmedLast;
        BOOL firstOk;
        const wchar_t* trimmedFirst;
        const wchar_t* last;
    } const cases[] = {
        {L"a\\b\\c", TRUE, L"a\\b", TRUE, L"b\\c", L"c"},
        {L"abc", FALSE, L"abc", FALSE, L"abc", L"abc"},
        {L"\\x", TRUE, L"", TRUE, L"x", L"x"},
        {L"a\\", TRUE, L"a", TRUE, L"", L""},
        {L"", FALSE, L"", FALSE, L"", L""},
    };
    for (const auto& c : cases) {
        // Each helper rewrites its argument in place, so s is reset to the input before every
        // call.
        std::wstring s = c.in;
        EXPECT_EQ(util_->TrimLastComponent(s), c.lastOk) << c.in;
        EXPECT_EQ(s, c.trimmedLast);
        s = c.in;
        EXPECT_EQ(util_->TrimFirstComponent(s), c.firstOk) << c.in;
        EXPECT_EQ(s, c.trimmedFirst);
        s = c.in;
        EXPECT_EQ(util_->LastComponent(s), c.lastOk) << c.in;
        EXPECT_EQ(s, c.last);
    }
}

// A GUID key name needs a backslash with a braced GUID as the last component. When either is
// missing the call returns false and leaves out untouched.
TEST_F(RegistryObjects, GuidNames)
{
    const std::wstring guid = L"{48DD59B7-4DDF-4AF0-B9EF-A36F45261837}";
    std::wstring out = L"untouched";
    Held<IRegistryKey> clsid(util_->OpenKey(reg::HKEY_CLASSES_ROOT, L"CLSID\\" + guid, kView32));
    EXPECT_TRUE(util_->GetGuidKeyName(clsid.get(), out));
    EXPECT_EQ(out, guid);

    out = L"untouched";
    Held<IRegistryKey> bare(util_->OpenKey(reg::HKEY_CLASSES_ROOT, guid, kView32));
    EXPECT_FALSE(util_->GetGuidKeyName(bare.get(), out)) << "no backslash";
    Held<IRegistryKey> notGuid(util_->OpenKey(reg::HKEY_CLASSES_ROOT, L"CLSID\\{not-a-guid}", kView32));
    EXPECT_FALSE(util_->GetGuidKeyName(notGuid.get(), out));
    EXPECT_EQ(out, L"untouched");

    // The value name must be exactly a GUID. With one extra leading character it is no longer one.
    Held<IRegistryValue> v1(util_->OpenValue(reg::HKEY_LOCAL_MACHINE, L"K", guid, REG_SZ, kView32));
    Held<IRegistryValue> v2(util_->OpenValue(reg::HKEY_LOCAL_MACHINE, L"K", L"x" + guid, REG_SZ, kView32));
    EXPECT_TRUE(util_->IsValueGuid(v1.get()));
    EXPECT_FALSE(util_->IsValueGuid(v2.get()));
}

// ------------------------------------------------------------ value texts

TEST_F(RegistryObjects, ValueTexts)
{
    // A freshly opened value has no data, and its string and DWORD readings are empty and zero.
    Held<IRegistryValue> v(util_->OpenValue(reg::HKEY_LOCAL_MACHINE, L"K", L"V", REG_SZ, kView32));
    EXPECT_EQ(v->GetData(), nullptr);
    EXPECT_EQ(v->GetString(), L"");
    EXPECT_EQ(v->GetDword(), 0u);

    // SetDword switches the type to REG_DWORD with a size of 4. The text is lowercase hex with no
    // padding: 513 gives "0x201" and 0 gives "0x0".
    v->SetDword(513);
    EXPECT_EQ(v->GetType(), REG_DWORD);
    EXPECT_EQ(v->GetSize(), 4u);
    EXPECT_EQ(v->GetDword(), 513u);
    EXPECT_EQ(v->GetDwordText(), L"0x201");
    EXPECT_EQ(v->GetDataText(), L"0x201");
    v->SetDword(0);
    EXPECT_EQ(v->GetDwordText(), L"0x0");
    v->SetDword(0xFFFFFFFFu);
    EXPECT_EQ(v->GetDataText(), L"0xffffffff");

    // Binary text is two lowercase hex digits per byte, separated by spaces. REG_NONE is shown the
    // same way, REG_QWORD has no text, and GetDword gives 0 when there are fewer than four bytes.
    const BYTE bin[] = {0x0A, 0x1B, 0xFF};
    v->SetData(bin, 3, REG_BINARY);
    EXPECT_EQ(v->GetBinaryText(), L"0a 1b ff");
    EXPECT_EQ(v->GetDataText(), L"0a 1b ff");
    EXPECT_EQ(v->GetDword(), 0u) << "fewer than four bytes";
    v->SetData(bin, 3, REG_NONE);
    EXPECT_EQ(v->GetDataText(), L"0a 1b ff");
    v->SetData(bin, 3, REG_QWORD);
    EXPECT_EQ(v->GetDataText(), L"");

    // Strings are UTF-16 with a terminator, whatever wchar_t is here.
    v->SetString(L"C:\\x\u00e9\U0001F600");
    EXPECT_EQ(v->GetType(), REG_SZ);
    // C, :, \, x and é are five units and the emoji adds two, so 7 units times 2 bytes plus a
    // 2-byte terminator gives 16.
    EXPECT_EQ(v->GetSize(), 2u * 7 + 2) << "the emoji is two UTF-16 units";
    EXPECT_EQ(v->GetString(), L"C:\\x\u00e9\U0001F600");
    EXPECT_EQ(v->GetDataText(), L"C:\\x\u00e9\U0001F600");

    // Data without a terminator, and a multi-string: read up to the first zero.
    const BYTE noTerm[] = {'a', 0, 'b', 0};
    v->SetData(noTerm, 4, REG_EXPAND_SZ);
    EXPECT_EQ(v->GetString(), L"ab");
    EXPECT_EQ(v->GetDataText(), L"ab");
    // The data is "one", a zero, "two" and a double zero. The text stops at the first zero, while
    // all 18 bytes are kept.
    const BYTE multi[] = {'o', 0, 'n', 0, 'e', 0, 0, 0, 't', 0, 'w', 0, 'o', 0, 0, 0, 0, 0};
    v->SetData(multi, sizeof multi, REG_MULTI_SZ);
    EXPECT_EQ(v->GetDataText(), L"one");
    EXPECT_EQ(v->GetSize(), sizeof multi) << "the bytes are kept whole";

    // Null data with a size of 0 clears the value, so GetData goes back to null.
    v->SetData(nullptr, 0, REG_BINARY);
    EXPECT_EQ(v->GetData(), nullptr);
    EXPECT_EQ(v->GetBinaryText(), L"");
}

TEST_F(RegistryObjects, ValueComparisonAndClone)
{
    // The two values differ in root, key path, view and letter case of the name. SameNameAndType
    // still holds, so names compare without regard to case and place is ignored.
    Held<IRegistryValue> a(util_->OpenValue(reg::HKEY_LOCAL_MACHINE, L"K", L"Name", REG_SZ, kView32));
    Held<IRegistryValue> b(util_->OpenValue(reg::HKEY_CURRENT_USER, L"Other", L"NAME", REG_SZ, kView64));
    a->SetString(L"x");
    b->SetString(L"x");
    EXPECT_TRUE(a->SameNameAndType(b.get()));
    EXPECT_TRUE(a->Equals(b.get())) << "place and view play no part";
    b->SetString(L"y");
    EXPECT_TRUE(a->SameNameAndType(b.get()));
    EXPECT_FALSE(a->Equals(b.get()));
    b->SetString(L"xx");
    // Equal prefixes are not enough: "x" against "xx" fails because the byte counts differ.
    EXPECT_FALSE(a->Equals(b.get())) << "sizes differ";
    // The bytes stay the same but the type changes, which is enough to make SameNameAndType false.
    b->SetData(a->GetData(), a->GetSize(), REG_EXPAND_SZ);
    EXPECT_FALSE(a->SameNameAndType(b.get()));
    EXPECT_FALSE(a->Equals(nullptr));

    // A clone keeps the root, key path and view and takes its own copy of the data. Changing the
    // source afterwards leaves the clone as it was.
    Held<IRegistryValue> c(a->Clone());
    EXPECT_TRUE(c->Equals(a.get()));
    EXPECT_EQ(c->GetRoot(), reg::HKEY_LOCAL_MACHINE);
    EXPECT_EQ(c->GetKeyPath(), L"K");
    EXPECT_EQ(c->GetView(), kView32);
    a->SetString(L"changed");
    EXPECT_EQ(c->GetString(), L"x") << "the clone owns its bytes";
}

// ----------------------------------------------- the registry, both views

TEST_F(RegistryObjects, ValueRoundTripInEachView)
{
    for (LONG view : {kView32, kView64}) {
        SCOPED_TRACE(view);
        // Wiping at the top of each pass removes the keys from the previous pass, so the "no key"
        // case really has no key.
        Wipe();
        Held<IRegistryValue> v(
            util_->OpenValue(reg::HKEY_LOCAL_MACHINE, Sub(L"A\\B"), L"Data", REG_SZ, view));
        EXPECT_FALSE(v->Exists());
        // A missing key gives ERROR_FILE_NOT_FOUND. A missing value in an existing key gives -1
        // from Read, but Delete returns ERROR_FILE_NOT_FOUND in both cases.
        EXPECT_EQ(v->Read(TRUE), LONG(ERROR_FILE_NOT_FOUND)) << "no key";
        EXPECT_EQ(v->Delete(), LONG(ERROR_FILE_NOT_FOUND));
        v->SetString(L"hello");
        ASSERT_EQ(v->CreateAndWrite(), 0) << "creates both missing levels";
        EXPECT_TRUE(v->Exists());
        // The path and the value name are both matched without regard to case.
        EXPECT_TRUE(util_->ValueExists(reg::HKEY_LOCAL_MACHINE, Sub(L"a\\b"), L"DATA", view));

        // The 32-bit view keeps HKLM\Software\X under Wow6432Node.
        const std::wstring redirected = L"Software\\Wow6432Node\\TavloUtilTest\\A\\B";
        // The Wow6432Node path is read in the 64-bit view, and it exists only when the value was
        // written through kView32.
        EXPECT_EQ(KeyThere(reg::HKEY_LOCAL_MACHINE, redirected, KEY_WOW64_64KEY), view == kView32);
        EXPECT_FALSE(
            util_->ValueExists(reg::HKEY_LOCAL_MACHINE, Sub(L"A\\B"), L"Data", view ? kView32 : kView64));
        Held<IRegistryValue> other(util_->OpenValue(reg::HKEY_LOCAL_MACHINE, Sub(L"A\\B"), L"Data", REG_SZ,
                                                    view ? kView32 : kView64));
        EXPECT_FALSE(other->Exists()) << "a value object answers for its own view";

        // This object is built with REG_BINARY and a lowercase name. A successful Read still finds
        // the value and takes over the stored type.
        Held<IRegistryValue> r(
            util_->OpenValue(reg::HKEY_LOCAL_MACHINE, Sub(L"A\\B"), L"data", REG_BINARY, view));
        ASSERT_EQ(r->Read(TRUE), 0);
        EXPECT_EQ(r->GetType(), REG_SZ) << "the registry's type replaces the object's";
        EXPECT_EQ(r->GetString(), L"hello");

        Held<IRegistryValue> missing(
            util_->OpenValue(reg::HKEY_LOCAL_MACHINE, Sub(L"A\\B"), L"Nope", REG_SZ, view));
        EXPECT_EQ(missing->Read(FALSE), -1) << "key there, value not";
        EXPECT_EQ(missing->Delete(), LONG(ERROR_FILE_NOT_FOUND));

        // Only the value is deleted. Keys A and B remain until the next Wipe.
        EXPECT_EQ(v->Delete(), 0);
        EXPECT_FALSE(v->Exists());
    }
}

// A listing that ran short of memory says so, for the subkeys and for the
// values: the caller that deletes the tree after recording what it listed
// must not take a part for all.
TEST_F(RegistryObjects, ListingShortOfMemorySaysSo)
{
    // Three subkeys and four values are set up, counting the default value (name "") and an empty
    // binary value. These counts are what a complete listing must return.
    for (const wchar_t* name : {L"A", L"B", L"C"})
        SetRaw(Sub(L"L\\") + name, L"v", REG_DWORD, Bytes{1, 0, 0, 0}, KEY_WOW64_64KEY);
    SetRaw(Sub(L"L"), L"", REG_SZ, Wide(L"default"), KEY_WOW64_64KEY);
    SetRaw(Sub(L"L"), L"Number", REG_DWORD, Bytes{1, 0, 0, 0}, KEY_WOW64_64KEY);
    SetRaw(Sub(L"L"), L"Text", REG_SZ, Wide(L"some text"), KEY_WOW64_64KEY);
    SetRaw(Sub(L"L"), L"Empty", REG_BINARY, Bytes(), KEY_WOW64_64KEY);
    const struct {
        const char* what;
        // Captureless lambdas turn into these function pointers, so one loop can drive both kinds
        // of listing.
        LONG (*load)(IRegistryKey*);
        DWORD (*count)(IRegistryKey*);
        DWORD all;
    } cases[] = {
        {"subkeys", [](IRegistryKey* k) { return k->LoadSubKeys(FALSE); },
         [](IRegistryKey* k) { return k->GetSubKeyCount(); }, 3},
        {"values", [](IRegistryKey* k) { return k->LoadValues(); },
         [](IRegistryKey* k) { return k->GetValueCount(); }, 4},
    };
    for (const auto& c : cases) {
        // The lambda reports whether the armed failure actually fired, and
        // ForEachFailingAllocation must run it at least once.
        const auto runs = testsupport::ForEachFailingAllocation([&](long n) {
            Held<IRegistryKey> key(util_->OpenKey(reg::HKEY_LOCAL_MACHINE, Sub(L"L"), kView64));
            // The key is opened before the failure is armed, so only the load itself can meet the
            // failing allocation.
            EXPECT_EQ(key->Open(TRUE), 0);
            LONG rc = 0;
            bool threw = false;
            testsupport::FailAllocationAfter(n);
            try {
                rc = c.load(key.get());
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            // Disarming comes before Close and the checks, so those steps run with normal
            // allocation.
            const bool failed = testsupport::DisarmAllocationFailure();
            key->Close();
            // A load must either throw bad_alloc, return a nonzero code, or list everything. A
            // partial list reported as success fails the test.
            if (!threw && rc == 0) {
                EXPECT_EQ(c.count(key.get()), c.all)
                    << c.what << ": allocation " << n << " failed unreported";
            }
            return failed;
        });
        EXPECT_GT(runs, 0) << c.what;
    }
}

TEST_F(RegistryObjects, LoadValuesKeepsTypesAndBytes)
{
    const Bytes multi = {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0};
    const Bytes qword = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes odd = {0xDE, 0xAD, 0xBE};
    // The six values cover an unexpanded string, a multi-string, a QWORD, odd-length REG_NONE
    // data, empty REG_SZ data and a non-ASCII name.
    SetRaw(Sub(L"T"), L"Expand", REG_EXPAND_SZ, Wide(L"%SystemRoot%\\x"), KEY_WOW64_64KEY);
    SetRaw(Sub(L"T"), L"Multi", REG_MULTI_SZ, multi, KEY_WOW64_64KEY);
    SetRaw(Sub(L"T"), L"Q", REG_QWORD, qword, KEY_WOW64_64KEY);
    SetRaw(Sub(L"T"), L"None", REG_NONE, odd, KEY_WOW64_64KEY);
    SetRaw(Sub(L"T"), L"Empty", REG_SZ, Bytes(), KEY_WOW64_64KEY);
    SetRaw(Sub(L"T"), L"\u540d\u524d", REG_DWORD, Bytes{7, 0, 0, 0}, KEY_WOW64_64KEY);

    Held<IRegistryKey> key(util_->OpenKey(reg::HKEY_LOCAL_MACHINE, Sub(L"T"), kView64));
    ASSERT_EQ(key->Open(TRUE), 0);
    key->LoadValues();
    ASSERT_EQ(key->GetValueCount(), 6u) << "no default value is set, so none is listed";

    struct {
        const wchar_t* name;
        DWORD type;
        Bytes data;
        const wchar_t* text;
    } const expected[] = {
        {L"Expand", REG_EXPAND_SZ, Wide(L"%SystemRoot%\\x"), L"%SystemRoot%\\x"},
        {L"Multi", REG_MULTI_SZ, multi, L"a"},
        {L"Q", REG_QWORD, qword, L""},
        {L"None", REG_NONE, odd, L"de ad be"},
        {L"Empty", REG_SZ, Bytes(), L""},
        {L"\u540d\u524d", REG_DWORD, Bytes{7, 0, 0, 0}, L"0x7"},
    };
    for (const auto& e : expected) {
        IRegistryValue* found = nullptr;
        // No order is assumed for the listed values, so each one is looked up by exact name.
        for (DWORD i = 0; i < key->GetValueCount(); ++i) {
            if (key->GetValue(i)->GetName() == e.name)
                found = key->GetValue(i);
        }
        ASSERT_NE(found, nullptr) << platform::text::ToUtf8(e.name);
        EXPECT_EQ(found->GetType(), e.type);
        EXPECT_EQ(DataOf(found), e.data);
        EXPECT_EQ(found->GetDataText(), e.text);
        EXPECT_EQ(found->GetView(), kView64);
        EXPECT_TRUE(key->ContainsValue(found));
    }
    // An index one past the last value gives nullptr.
    EXPECT_EQ(key->GetValue(6), nullptr);

    // A value read back can be written elsewhere exactly as it was.
    Held<IRegistryValue> copy(key->GetValue(0)->Clone());
    // The loaded values are still read after Close, so closing the key does not drop its list.
    ASSERT_EQ(key->Close(), 0);
    Held<IRegistryKey> target(util_->OpenKey(reg::HKEY_LOCAL_MACHINE, Sub(L"Copy"), kView64));
    ASSERT_EQ(target->Create(), 0);
    // Open(FALSE) opens the key for writing. A key opened with Open(TRUE) refuses WriteValue with
    // ERROR_ACCESS_DENIED.
    ASSERT_EQ(target->Open(FALSE), 0);
    for (DWORD i = 0; i < key->GetValueCount(); ++i)
        EXPECT_EQ(target->WriteValue(key->GetValue(i)), 0);
    target->LoadValues();
    EXPECT_EQ(target->GetValueCount(), 6u);
    for (DWORD i = 0; i < key->GetValueCount(); ++i) {
        // With null data, MakeValue reads the named value from the open key and takes over its
        // stored type in place of REG_SZ. Equals then compares the bytes with the source.
        Held<IRegistryValue> back(target->MakeValue(key->GetValue(i)->GetName(), REG_SZ, nullptr, 0));
        ASSERT_NE(back.get(), nullptr);
        EXPECT_TRUE(back->Equals(key->GetValue(i)));
    }
    target->Close();

    // With the default value set, it is listed once.
    SetRaw(Sub(L"T"), L"", REG_SZ, Wide(L"dflt"), KEY_WOW64_64KEY);
    // Seven values after the reload, not thirteen, means LoadValues replaces the earlier list
    // instead of adding to it.
    ASSERT_EQ(key->Open(TRUE), 0);
    key->LoadValues();
    EXPECT_EQ(key->GetValueCount(), 7u);
    key->Close();
}

TEST_F(RegistryObjects, MakeValueWithData)
{
    // A value made with data needs no open key, and it takes the key's root, path and view.
    Held<IRegistryKey> key(util_->OpenKey(reg::HKEY_CURRENT_USER, Sub(L"M"), kView64));
    const Bytes s = Wide(L"%TEMP%\\a");
    Held<IRegistryValue> v(key->MakeValue(L"N", REG_EXPAND_SZ, s.data(), DWORD(s.size())));
    ASSERT_NE(v.get(), nullptr);
    EXPECT_EQ(v->GetType(), REG_EXPAND_SZ);
    EXPECT_EQ(v->GetString(), L"%TEMP%\\a");
    EXPECT_EQ(v->GetRoot(), reg::HKEY_CURRENT_USER);
    EXPECT_EQ(v->GetKeyPath(), Sub(L"M"));
    EXPECT_EQ(v->GetView(), kView64);

    Held<IRegistryValue> same(key->MakeValueFrom(v.get()));
    EXPECT_TRUE(same->Equals(v.get()));
    EXPECT_EQ(key->MakeValueFrom(nullptr), nullptr);
    // When no data is given, MakeValue has to read from the key, and a closed key yields nullptr.
    EXPECT_EQ(key->MakeValue(L"N", REG_SZ, nullptr, 0), nullptr) << "closed key: nothing to read";
}

TEST_F(RegistryObjects, KeysCreateListAndDelete)
{
    // The scratch key is created first, so deleting One later leaves the scratch key in place.
    Held<IRegistryKey> base(util_->OpenKey(reg::HKEY_LOCAL_MACHINE, kScratch, kView64));
    ASSERT_EQ(base->Create(), 0);
    Held<IRegistryKey> deep(util_->OpenKey(reg::HKEY_LOCAL_MACHINE, Sub(L"One\\Two"), kView64));
    EXPECT_FALSE(deep->Exists());
    // CreateKeyPath also creates the missing intermediate key One.
    EXPECT_EQ(deep->CreateKeyPath(reg::HKEY_LOCAL_MACHINE, Sub(L"One\\Two"), kView64), 0);
    EXPECT_TRUE(deep->Exists());
    EXPECT_EQ(deep->Create(), 0) << "an existing key is simply opened";
    Held<IRegistryKey> sibling(util_->OpenKey(reg::HKEY_LOCAL_MACHINE, Sub(L"One\\Three"), kView64));
    ASSERT_EQ(sibling->Create(), 0);
    SetRaw(Sub(L"One\\Three"), L"v", REG_DWORD, Bytes{1, 0, 0, 0}, KEY_WOW64_64KEY);

    Held<IRegistryKey> one(util_->OpenKey(reg::HKEY_LOCAL_MACHINE, Sub(L"One"), kView64));
    // LoadSubKeys lists nothing while the key is not open.
    one->LoadSubKeys(FALSE);
    EXPECT_EQ(one->GetSubKeyCount(), 0u) << "not open: nothing listed";
    ASSERT_EQ(one->Open(TRUE), 0);
    one->LoadSubKeys(FALSE);
    ASSERT_EQ(one->GetSubKeyCount(), 2u);
    // No order is assumed for the subkeys, and the path is matched without regard to case.
    EXPECT_TRUE(one->GetSubKey(0)->IsSameKey(reg::HKEY_LOCAL_MACHINE, Sub(L"one\\three")) ||
                one->GetSubKey(1)->IsSameKey(reg::HKEY_LOCAL_MACHINE, Sub(L"one\\three")));
    EXPECT_EQ(one->GetSubKey(2), nullptr);
    EXPECT_EQ(one->Close(), 0);

    // Without a load, only a key without subkeys can go.
    EXPECT_EQ(one->DeleteTree(), 0) << "the listed subkeys are deleted first";
    EXPECT_FALSE(one->Exists());

    ASSERT_EQ(deep->Create(), 0);
    // One2 is a new object with nothing loaded. Its DeleteTree is refused and the key stays.
    Held<IRegistryKey> one2(util_->OpenKey(reg::HKEY_LOCAL_MACHINE, Sub(L"One"), kView64));
    EXPECT_EQ(one2->DeleteTree(), LONG(ERROR_ACCESS_DENIED)) << "subkeys not loaded";
    EXPECT_TRUE(one2->Exists());

    // A recursive load lists the whole tree and leaves every key closed.
    ASSERT_EQ(sibling->Create(), 0);
    SetRaw(Sub(L"One\\Two"), L"x", REG_SZ, Wide(L"y"), KEY_WOW64_64KEY);
    // A recursive load also loads each subkey's values. Two holds x and the recreated Three holds
    // nothing, so the total is 1.
    one2->LoadSubKeys(TRUE);
    ASSERT_EQ(one2->GetSubKeyCount(), 2u);
    DWORD values = 0;
    for (DWORD i = 0; i < 2; ++i)
        values += one2->GetSubKey(i)->GetValueCount();
    EXPECT_EQ(values, 1u);
    EXPECT_EQ(one2->DeleteTree(), 0);
    EXPECT_FALSE(KeyThere(reg::HKEY_LOCAL_MACHINE, Sub(L"One"), KEY_WOW64_64KEY));
    EXPECT_TRUE(KeyThere(reg::HKEY_LOCAL_MACHINE, kScratch, KEY_WOW64_64KEY));
}

// The same path is created in both views. Deleting it in the 32-bit view must leave the 64-bit key
// alone.
TEST_F(RegistryObjects, DeleteTreeStaysInItsView)
{
    for (LONG view : {kView32, kView64}) {
        Held<IRegistryKey> k(util_->OpenKey(reg::HKEY_LOCAL_MACHINE, Sub(L"V"), view));
        ASSERT_EQ(k->Create(), 0);
    }
    Held<IRegistryKey> k32(util_->OpenKey(reg::HKEY_LOCAL_MACHINE, Sub(L"V"), kView32));
    EXPECT_EQ(k32->DeleteTree(), 0);
    EXPECT_FALSE(KeyThere(reg::HKEY_LOCAL_MACHINE, Sub(L"V"), KEY_WOW64_32KEY));
    EXPECT_TRUE(KeyThere(reg::HKEY_LOCAL_MACHINE, Sub(L"V"), KEY_WOW64_64KEY));
}

TEST_F(RegistryObjects, OpenCloseAndIdentity)
{
    // Cyrillic and Japanese path components check that non-ASCII names survive a create, a write
    // and a read-back.
    Held<IRegistryKey> k(
        util_->OpenKey(reg::HKEY_CURRENT_USER, Sub(L"\u041a\u043b\u044e\u0447\\\u65e5\u672c"), kView64));
    // A key that does not exist cannot be opened and gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(k->Open(TRUE), LONG(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(k->Create(), 0);
    ASSERT_EQ(k->Open(FALSE), 0);
    EXPECT_TRUE(k->Exists());
    Held<IRegistryValue> v(
        util_->OpenValue(reg::HKEY_CURRENT_USER, k->GetPath(), L"\u540d", REG_SZ, kView64));
    v->SetString(L"\u5024");
    EXPECT_EQ(k->WriteValue(v.get()), 0) << "Exists left the key's own handle open";
    EXPECT_EQ(k->Close(), 0);
    // After Close, both writing and a second Close fail.
    EXPECT_NE(k->WriteValue(v.get()), 0) << "closed";
    EXPECT_NE(k->Close(), 0) << "nothing to close";

    ASSERT_EQ(k->Open(TRUE), 0);
    EXPECT_EQ(k->WriteValue(v.get()), LONG(ERROR_ACCESS_DENIED)) << "opened for reading";
    EXPECT_EQ(k->DeleteValue(v.get()), LONG(ERROR_ACCESS_DENIED));
    k->Close();

    Held<IRegistryValue> r(v->Clone());
    // The clone's data is cleared so that the Read afterwards proves the value was found by its
    // name and place alone.
    r->SetData(nullptr, 0, REG_NONE);
    ASSERT_EQ(r->Read(TRUE), 0);
    EXPECT_EQ(r->GetString(), L"\u5024");

    Held<IRegistryKey> c(k->Clone());
    EXPECT_TRUE(c->IsSame(k.get()));
    // IsSameKey ignores letter case in the path but requires the same root.
    EXPECT_TRUE(k->IsSameKey(reg::HKEY_CURRENT_USER, platform::text::ToUpper(k->GetPath())));
    EXPECT_FALSE(k->IsSameKey(reg::HKEY_LOCAL_MACHINE, k->GetPath()));
    EXPECT_FALSE(k->IsSame(nullptr));
    EXPECT_EQ(c->GetSubKeyCount(), 0u);

    // The parent drops the last component and keeps the view. A single-component path has no
    // parent, even with a leading backslash.
    Held<IRegistryKey> parent(k->GetParent());
    ASSERT_NE(parent.get(), nullptr);
    EXPECT_EQ(parent->GetPath(), Sub(L"\u041a\u043b\u044e\u0447"));
    EXPECT_EQ(parent->GetView(), kView64);
    Held<IRegistryKey> top(util_->OpenKey(reg::HKEY_CURRENT_USER, L"Software", kView64));
    EXPECT_EQ(top->GetParent(), nullptr);
    Held<IRegistryKey> lead(util_->OpenKey(reg::HKEY_CURRENT_USER, L"\\Software", kView64));
    EXPECT_EQ(lead->GetParent(), nullptr) << "only a leading backslash";

    // KeyOfValue builds a key for the value's root, path and view, and a null value gives nullptr.
    Held<IRegistryKey> ofValue(util_->KeyOfValue(v.get()));
    EXPECT_TRUE(ofValue->IsSame(k.get()));
    EXPECT_EQ(ofValue->GetView(), kView64);
    EXPECT_EQ(util_->KeyOfValue(nullptr), nullptr);
}

TEST_F(RegistryObjects, BadInputGivesCodes)
{
    // A root no hive stands behind, a leading backslash, a closed key.
    Held<IRegistryKey> dyn(util_->OpenKey(reg::HKEY_DYN_DATA, L"PerfStats", kView32));
    EXPECT_NE(dyn->Open(TRUE), 0);
    EXPECT_NE(dyn->Create(), 0);
    EXPECT_FALSE(dyn->Exists());
    dyn->LoadValues();
    dyn->LoadSubKeys(TRUE);
    // Loading from a root with no hive behind it leaves the counts at zero.
    EXPECT_EQ(dyn->GetValueCount(), 0u);
    Held<IRegistryValue> dynValue(util_->OpenValue(reg::HKEY_DYN_DATA, L"PerfStats", L"x", REG_SZ, kView32));
    EXPECT_NE(dynValue->CreateAndWrite(), 0);
    EXPECT_NE(dynValue->Read(TRUE), 0);

    Held<IRegistryKey> slash(util_->OpenKey(reg::HKEY_LOCAL_MACHINE, L"\\Software\\X", kView64));
    // Create rejects a leading backslash with ERROR_BAD_PATHNAME.
    EXPECT_EQ(slash->Create(), LONG(ERROR_BAD_PATHNAME));

    Held<IRegistryKey> closed(util_->OpenKey(reg::HKEY_LOCAL_MACHINE, kScratch, kView64));
    // A null value argument gives ERROR_INVALID_PARAMETER. DeleteTree gives ERROR_FILE_NOT_FOUND
    // because SetUp wiped the scratch key.
    EXPECT_EQ(closed->WriteValue(nullptr), LONG(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(closed->DeleteValue(nullptr), LONG(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(closed->ContainsValue(nullptr));
    EXPECT_EQ(closed->DeleteTree(), LONG(ERROR_FILE_NOT_FOUND));

    // Deleting a hive root is refused, whatever was loaded.
    Held<IRegistryKey> root(util_->OpenKey(reg::HKEY_LOCAL_MACHINE, L"", kView64));
    EXPECT_NE(root->DeleteTree(), 0);
    EXPECT_TRUE(KeyThere(reg::HKEY_LOCAL_MACHINE, L"Software", KEY_WOW64_64KEY));

    // A large value goes in and comes back whole.
    Bytes big(1 << 20);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = BYTE(i * 7);
    Held<IRegistryValue> v(
        util_->OpenValue(reg::HKEY_LOCAL_MACHINE, Sub(L"Big"), L"blob", REG_BINARY, kView64));
    v->SetData(big.data(), DWORD(big.size()), REG_BINARY);
    ASSERT_EQ(v->CreateAndWrite(), 0);
    Held<IRegistryValue> back(
        util_->OpenValue(reg::HKEY_LOCAL_MACHINE, Sub(L"Big"), L"blob", REG_SZ, kView64));
    // The reading object is built with REG_SZ. Read replaces that with the stored REG_BINARY, and
    // Equals then compares every byte and the size.
    ASSERT_EQ(back->Read(TRUE), 0);
    EXPECT_TRUE(back->Equals(v.get()));
}

TEST(RegistryUtilService, ServedByTheFactory)
{
    auto* factory = new CUtilityExtensionFactory(nullptr);
    // Each request gets its own object, and the object's id is the interface it was asked for.
    CExtUnknown* a = factory->CreateInstance(IID_IRegistryUtil);
    CExtUnknown* b = factory->CreateInstance(IID_IRegistryUtil);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b) << "a new object for every request";
    EXPECT_EQ(*a->GetId(), IID_IRegistryUtil);
    CExtUnknown* q = nullptr;
    // The object does not answer to the file utility interface, so q stays null.
    a->QueryInterface(IID_IFileUtil, &q);
    EXPECT_EQ(q, nullptr);
    a->Release();
    b->Release();
    factory->Release();
}

} // namespace
