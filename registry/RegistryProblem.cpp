// RegistryProblem.cpp - the problem record.
#include "registry/RegistryProblem.h"

#include <algorithm>
#include <functional>

#include "platform/text.h"

CRegistryProblem::CRegistryProblem(std::wstring_view key_, std::wstring_view valueName_,
                                   std::wstring_view value_, REGPROBLEM_TYPE type_, BOOL is64Bit_)
    : type(type_), checked(1), is64Bit(is64Bit_ ? 1 : 0), m_texts{key_, valueName_, value_}
{
}

CRegistryProblem::~CRegistryProblem() = default;

std::wstring CRegistryProblem::ProblemText() const
{
    std::wstring text;
    text.reserve(m_texts.Length(kKey) + m_texts.Length(kValueName) + m_texts.Length(kValue) + 12);
    if (is64Bit)
        text += L"(64bit): ";
    m_texts.AppendTo(kKey, text);
    text += L'\\';
    m_texts.AppendTo(kValueName, text);
    text += L'|';
    m_texts.AppendTo(kValue, text);
    return text;
}

std::wstring MakeProblemText(std::wstring_view key, std::wstring_view valueName, std::wstring_view value,
                             bool is64Bit)
{
    std::wstring text;
    text.reserve(key.size() + valueName.size() + value.size() + 12);
    if (is64Bit)
        text += L"(64bit): ";
    text += key;
    text += L'\\';
    text += valueName;
    text += L'|';
    text += value;
    return text;
}

// ------------------------------------------------------- repeat detection

void RecordSlots::Insert(std::size_t hash, std::uint32_t record)
{
    if (2 * (m_count + 1) > m_slots.size()) {
        std::vector<Slot> old(std::max<std::size_t>(16, 2 * m_slots.size()));
        old.swap(m_slots);
        for (const Slot& slot : old)
            if (slot.record)
                Place(slot);
    }
    Place({Fragment(hash), record + 1});
    ++m_count;
}

void RecordSlots::Place(Slot slot)
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t at = slot.hash & mask;
    while (m_slots[at].record)
        at = (at + 1) & mask;
    m_slots[at] = slot;
}

void MultipleDetectionList::clear()
{
    m_texts.clear();
    m_texts.shrink_to_fit();
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_byText.clear();
    m_indexed = 0;
}

void MultipleDetectionList::Add(std::string_view utf8, const Record& record)
{
    m_entries.push_back({m_texts.size(), std::uint32_t(utf8.size()), record});
    m_texts += utf8;
}

std::wstring MultipleDetectionList::Text(std::size_t i) const
{
    return platform::text::FromUtf8(Utf8Text(i));
}

std::size_t MultipleDetectionList::HashOf(REGPROBLEM_TYPE type, std::string_view utf8)
{
    return std::hash<std::string_view>{}(utf8) ^ (std::size_t(std::uint32_t(type)) * 0x9E3779B97F4A7C15ull);
}

bool MultipleDetectionList::Find(REGPROBLEM_TYPE type, std::string_view utf8, std::size_t& found) const
{
    for (; m_indexed < m_entries.size(); ++m_indexed)
        m_byText.Insert(HashOf(m_entries[m_indexed].record.type, Utf8Text(m_indexed)),
                        std::uint32_t(m_indexed));
    // The first record of the text answers, as a walk of the list would.
    bool any = false;
    m_byText.Find(HashOf(type, utf8), [&](std::size_t i) {
        if (m_entries[i].record.type == type && Utf8Text(i) == utf8 && (!any || i < found)) {
            found = i;
            any = true;
        }
        return false;
    });
    return any;
}
