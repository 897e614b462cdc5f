// RegistryValue.cpp - a registry value object: its texts, its data and the
// operations that reach the registry through a key object of its own.
#include "RegistryValue.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "RegistryAccess.h"
#include "RegistryKey.h"
#include "platform/regkey.h"
#include "platform/text.h"

namespace reg = platform::reg;

// Starts with no data; m_type is kept as given even though no bytes back it until SetData,
// SetString, SetDword or Read.
CRegistryValue::CRegistryValue(reg::HKEY root, std::wstring keyPath, std::wstring name, DWORD type, LONG view)
    : m_root(root), m_keyPath(std::move(keyPath)), m_name(std::move(name)), m_type(type), m_view(view)
{
}

CRegistryValue::~CRegistryValue() = default;

// The copy shares place, name and type and gets its own copy of the bytes; null if any allocation
// fails.
IRegistryValue* CRegistryValue::Clone()
{
    return NoThrow<IRegistryValue*>(nullptr, [&]() -> IRegistryValue* {
        auto* copy = new CRegistryValue(m_root, m_keyPath, m_name, m_type, m_view);
        copy->m_data = m_data;
        return copy;
    });
}

std::wstring CRegistryValue::GetString()
{
    return NoThrow<std::wstring>(std::wstring(), [&]() -> std::wstring {
        if (m_data.empty())
            return std::wstring();
        // The bytes need not end with a terminator: read no further than they go.
        return platform::text::FromUtf16LE(m_data.data(), m_data.size(), true);
    });
}

DWORD CRegistryValue::GetDword()
{
    // Fewer than four bytes give 0; bytes 78 56 34 12 give 0x12345678, and bytes past the fourth
    // are ignored.
    if (m_data.size() < 4)
        return 0;
    return DWORD(m_data[0]) | DWORD(m_data[1]) << 8 | DWORD(m_data[2]) << 16 | DWORD(m_data[3]) << 24;
}

std::wstring CRegistryValue::GetBinaryText()
{
    return NoThrow<std::wstring>(std::wstring(), [&]() -> std::wstring {
        // Bytes {0x0a, 0xff} become "0a ff": two lowercase digits per byte, single spaces between,
        // empty text for empty data.
        static const wchar_t kDigits[] = L"0123456789abcdef";
        std::wstring text;
        text.reserve(m_data.size() * 3);
        for (BYTE b : m_data) {
            if (!text.empty())
                text += L' ';
            text += kDigits[b >> 4];
            text += kDigits[b & 0xF];
        }
        return text;
    });
}

std::wstring CRegistryValue::GetDwordText()
{
    return NoThrow<std::wstring>(std::wstring(), [&]() -> std::wstring {
        // Little-endian; a REG_DWORD has four bytes, anything longer than eight
        // keeps its low eight.
        ULONGLONG number = 0;
        const std::size_t n = std::min<std::size_t>(m_data.size(), 8);
        // Walks from the highest kept byte down: bytes 01 02 give 0x0201, formatted as "0x201".
        for (std::size_t i = n; i-- > 0;)
            number = number << 8 | m_data[i];
        return platform::text::Format(L"0x%I64x", number);
    });
}

std::wstring CRegistryValue::GetDataText()
{
    return NoThrow<std::wstring>(std::wstring(), [&]() -> std::wstring {
        // String types go through GetString, REG_NONE and REG_BINARY through GetBinaryText,
        // REG_DWORD through GetDwordText; any other type, such as REG_QWORD, gives empty text.
        switch (m_type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
        case REG_MULTI_SZ:
            return GetString();
        case REG_NONE:
        case REG_BINARY:
            return GetBinaryText();
        case REG_DWORD:
            return GetDwordText();
        default:
            return std::wstring();
        }
    });
}

const BYTE* CRegistryValue::GetData()
{
    // Null whenever there is no data; GetSize is then 0.
    return m_data.empty() ? nullptr : m_data.data();
}

DWORD CRegistryValue::GetSize()
{
    return DWORD(m_data.size());
}

void CRegistryValue::SetData(const BYTE* data, DWORD size, DWORD type)
{
    // The object keeps what it held; a writer that set data checks the
    // size it asked for before it writes.
    NoThrow([&] {
        std::vector<BYTE> copy;
        // Null data or zero size leaves the value with no bytes but still takes the new type.
        if (data && size)
            copy.assign(data, data + size);
        m_data = std::move(copy);
        m_type = type;
    });
}

void CRegistryValue::TakeData(std::vector<BYTE>&& data, DWORD type)
{
    // The caller's vector is left moved-from; Read uses this to take another object's bytes
    // without a copy.
    m_data = std::move(data);
    m_type = type;
}

void CRegistryValue::SetDword(DWORD value)
{
    NoThrow([&] {
        // Stored little-endian to match GetDword: 0x12345678 becomes 78 56 34 12.
        const BYTE bytes[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
        SetData(bytes, 4, REG_DWORD);
    });
}

void CRegistryValue::SetString(const std::wstring& text)
{
    // As SetData: the object keeps what it held, and a writer that set
    // data checks the size it asked for before it writes.
    NoThrow([&] {
        std::vector<BYTE> bytes = platform::text::ToUtf16LE(text, true);
        TakeData(std::move(bytes), REG_SZ);
    });
}

BOOL CRegistryValue::SameNameAndType(IRegistryValue* other)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!other)
            return FALSE;
        // Names compare without regard to case, types exactly.
        return other->GetType() == m_type && platform::text::EqualsNoCase(other->GetName(), m_name);
    });
}

BOOL CRegistryValue::Equals(IRegistryValue* other)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        // Size is checked first so memcmp never reads past the shorter buffer; two empty values
        // with the same name and type are equal.
        if (!SameNameAndType(other) || other->GetSize() != m_data.size())
            return FALSE;
        return m_data.empty() || std::memcmp(other->GetData(), m_data.data(), m_data.size()) == 0;
    });
}

IRegistryKey* CRegistryValue::MakeKey()
{
    return NoThrow<IRegistryKey*>(
        nullptr, [&]() -> IRegistryKey* { return new CRegistryKey(m_root, m_keyPath, m_view); });
}

BOOL CRegistryValue::Exists()
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        reg::Key key;
        if (key.Open(m_root, m_keyPath, regaccess::kReadWrite | regaccess::ViewFlag(m_view)) != 0)
            return FALSE;
        return reg::QueryValue(key.get(), m_name, nullptr, nullptr, nullptr) == 0;
    });
}

LONG CRegistryValue::CreateAndWrite()
{
    return NoThrow<LONG>(-1, [&]() -> LONG {
        // The key object is made first, then the whole key path is created, then the key is opened
        // for writing; -1 means the key object could not be made, and other nonzero values come
        // from the registry calls.
        const auto key = Ref<IRegistryKey>::Adopt(MakeKey());
        if (!key)
            return -1;
        LONG rc = key->CreateKeyPath(m_root, m_keyPath, m_view);
        if (rc == 0) {
            rc = key->Open(FALSE);
            if (rc == 0) {
                rc = key->WriteValue(this);
                // Closed whether or not the write succeeded, so no handle stays open; the write's
                // code is what is returned.
                key->Close();
            }
        }
        return rc;
    });
}

LONG CRegistryValue::Read(BOOL readOnly)
{
    return NoThrow<LONG>(-1, [&]() -> LONG {
        const auto key = Ref<IRegistryKey>::Adopt(MakeKey());
        if (!key)
            return -1;
        LONG rc = key->Open(readOnly);
        if (rc == 0) {
            // The key makes a value for this name and type; its bytes and the type it reports
            // replace this object's, and a null result becomes -1.
            if (const auto found = Ref<IRegistryValue>::Adopt(key->MakeValue(m_name, m_type, nullptr, 0))) {
                auto* value = static_cast<CRegistryValue*>(found.get());
                TakeData(std::move(value->m_data), value->m_type);
            } else {
                rc = -1;
            }
            key->Close();
        }
        return rc;
    });
}

LONG CRegistryValue::Delete()
{
    return NoThrow<LONG>(-1, [&]() -> LONG {
        const auto key = Ref<IRegistryKey>::Adopt(MakeKey());
        if (!key)
            return -1;
        // Opened for writing because DeleteValue changes the key; an open failure is returned as
        // is and nothing is deleted.
        LONG rc = key->Open(FALSE);
        if (rc == 0) {
            rc = key->DeleteValue(this);
            key->Close();
        }
        return rc;
    });
}
