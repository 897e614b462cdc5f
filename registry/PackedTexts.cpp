// PackedTexts.cpp - a few wide texts kept together in one small block.
#include "registry/PackedTexts.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace {

// The top bit of a length word marks a text stored as wchar_t; the other 31 bits hold its length
// in characters.
constexpr std::uint32_t kWideBit = 0x80000000u;
constexpr std::size_t kWord = sizeof(std::uint32_t);

// Words and wide texts may lie at any byte offset, so they are copied with memcpy rather than read
// through a cast pointer.
std::uint32_t ReadWord(const std::byte* at)
{
    std::uint32_t word;
    std::memcpy(&word, at, kWord);
    return word;
}

void WriteWord(std::byte* at, std::uint32_t word)
{
    std::memcpy(at, &word, kWord);
}

// The unsigned cast keeps a negative wchar_t from passing as narrow.
bool FitsOneByte(std::wstring_view text)
{
    for (const wchar_t c : text)
        if (static_cast<std::make_unsigned_t<wchar_t>>(c) > 0xFF)
            return false;
    return true;
}

} // namespace

PackedTexts::PackedTexts(std::initializer_list<std::wstring_view> texts)
{
    // Layout: a count word, one length word per text, then the texts back to back. E.g. {L"ab",
    // L"a€"} takes 4*3 + 2 + 2*sizeof(wchar_t) bytes: the first is narrow, the second wide because
    // € is above 0xFF.
    std::size_t bytes = kWord * (1 + texts.size());
    for (const std::wstring_view text : texts) {
        // The length word keeps 31 bits; a longer text cannot be a registry
        // path or value a record holds.
        if (text.size() >= kWideBit)
            throw std::length_error("PackedTexts: text too long");
        bytes += text.size() * (FitsOneByte(text) ? 1 : sizeof(wchar_t));
    }
    // Left uninitialised: the loop below writes every byte, since it uses the same sizes summed
    // above.
    m_block = std::make_unique_for_overwrite<std::byte[]>(bytes);
    WriteWord(m_block.get(), std::uint32_t(texts.size()));
    std::byte* word = m_block.get() + kWord;
    std::byte* data = word + kWord * texts.size();
    for (const std::wstring_view text : texts) {
        const bool narrow = FitsOneByte(text);
        WriteWord(word, std::uint32_t(text.size()) | (narrow ? 0 : kWideBit));
        word += kWord;
        if (narrow) {
            for (const wchar_t c : text)
                *data++ = static_cast<std::byte>(c);
        } else {
            std::memcpy(data, text.data(), text.size() * sizeof(wchar_t));
            data += text.size() * sizeof(wchar_t);
        }
    }
}

// An empty source, with no block, makes an empty copy whose Count is 0.
PackedTexts::PackedTexts(const PackedTexts& other)
{
    if (other.m_block) {
        const std::size_t bytes = other.BlockSize();
        m_block = std::make_unique_for_overwrite<std::byte[]>(bytes);
        std::memcpy(m_block.get(), other.m_block.get(), bytes);
    }
}

PackedTexts& PackedTexts::operator=(const PackedTexts& other)
{
    // The copy is built before *this changes, so a failing allocation leaves it as it was.
    if (this != &other)
        *this = PackedTexts(other);
    return *this;
}

std::size_t PackedTexts::Count() const
{
    return m_block ? ReadWord(m_block.get()) : 0;
}

// Walks the length words from the first, adding each earlier text's byte size, so lookup time
// grows with the index; an index at or past Count returns the default Place without reading the
// words.
PackedTexts::Place PackedTexts::Find(std::size_t index) const
{
    const std::size_t count = Count();
    if (index >= count)
        return {};
    const std::byte* word = m_block.get() + kWord;
    const std::byte* data = word + kWord * count;
    for (std::size_t i = 0;; ++i, word += kWord) {
        const std::uint32_t w = ReadWord(word);
        const bool wide = (w & kWideBit) != 0;
        const std::size_t length = w & ~kWideBit;
        if (i == index)
            return {data, length, wide};
        data += length * (wide ? sizeof(wchar_t) : 1);
    }
}

// Recomputed from the words rather than stored; it matches the size the constructor allocated.
std::size_t PackedTexts::BlockSize() const
{
    const std::size_t count = Count();
    std::size_t bytes = kWord * (1 + count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t w = ReadWord(m_block.get() + kWord * (1 + i));
        bytes += (w & ~kWideBit) * ((w & kWideBit) ? sizeof(wchar_t) : 1);
    }
    return bytes;
}

std::size_t PackedTexts::Length(std::size_t index) const
{
    return Find(index).length;
}

// A narrow text is widened byte by byte through unsigned char, so byte 0xE9 becomes U+00E9 rather
// than a negative value.
void PackedTexts::AppendTo(std::size_t index, std::wstring& out) const
{
    const Place place = Find(index);
    const std::size_t at = out.size();
    out.resize(at + place.length);
    wchar_t* to = out.data() + at;
    if (place.wide) {
        std::memcpy(to, place.data, place.length * sizeof(wchar_t));
    } else {
        for (std::size_t i = 0; i < place.length; ++i)
            to[i] = wchar_t(static_cast<unsigned char>(place.data[i]));
    }
}

std::wstring PackedTexts::Text(std::size_t index) const
{
    std::wstring text;
    AppendTo(index, text);
    return text;
}
