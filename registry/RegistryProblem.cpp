// RegistryProblem.cpp - the problem record.
#include "registry/RegistryProblem.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <stdexcept>

#include <unistd.h>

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
    if (4 * (m_count + 1) > 3 * m_slots.size()) {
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

MultipleDetectionList::~MultipleDetectionList()
{
    clear();
}

void MultipleDetectionList::clear()
{
    m_texts.clear();
    m_texts.shrink_to_fit();
    m_entries.clear();
    m_entries.shrink_to_fit();
    if (m_file >= 0)
        ::close(m_file);
    m_file = -1;
}

void MultipleDetectionList::Add(std::string_view utf8, const Record& record)
{
    if (m_texts.size() + utf8.size() >= kInFile || utf8.size() >= kInFile)
        throw std::length_error("repeat-detection texts");
    m_entries.push_back({std::uint32_t(m_texts.size()), std::uint32_t(utf8.size()), record});
    m_texts += utf8;
}

void MultipleDetectionList::AttachFile(int fd, bool utf8)
{
    if (m_file >= 0)
        ::close(m_file);
    m_file = fd;
    m_fileUtf8 = utf8;
}

void MultipleDetectionList::AddFromFile(std::uint64_t at, std::uint32_t length, const Record& record)
{
    if (at >= kInFile || length >= kInFile)
        throw std::length_error("repeat-detection file");
    m_entries.push_back({std::uint32_t(at), length | kInFile, record});
}

bool MultipleDetectionList::Utf8Text(std::size_t i, std::string& out) const
{
    const Entry& e = m_entries[i];
    if (!(e.length & kInFile)) {
        out.assign(m_texts, e.at, e.length);
        return true;
    }
    const std::size_t length = e.length & ~kInFile;
    out.resize(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_file, out.data() + done, length - done, off_t(e.at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    if (std::any_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        out = platform::text::ToUtf8(m_fileUtf8 ? platform::text::FromUtf8(out)
                                                : platform::text::FromAnsi(out));
    return true;
}

std::wstring MultipleDetectionList::Text(std::size_t i) const
{
    std::string utf8;
    return Utf8Text(i, utf8) ? platform::text::FromUtf8(utf8) : std::wstring();
}
