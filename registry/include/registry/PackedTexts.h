// PackedTexts.h - a few wide texts kept together in one small block.
//
// A scan keeps tens of thousands of problem records alive at once, each with
// three texts that are nearly always plain ASCII paths. As separate wide
// strings they cost four bytes a character plus a string header and an
// allocation each; packed, a text whose characters all lie below 256 takes one
// byte a character and the record's texts share one allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

class PackedTexts {
public:
    PackedTexts() = default;
    explicit PackedTexts(std::initializer_list<std::wstring_view> texts);
    PackedTexts(const PackedTexts& other);
    PackedTexts& operator=(const PackedTexts& other);
    PackedTexts(PackedTexts&&) noexcept = default;
    PackedTexts& operator=(PackedTexts&&) noexcept = default;
    ~PackedTexts() = default;

    std::size_t Count() const;
    // Text `index` exactly as it was given; an index past Count() reads as
    // empty.
    std::wstring Text(std::size_t index) const;
    std::size_t Length(std::size_t index) const;
    void AppendTo(std::size_t index, std::wstring& out) const;

private:
    struct Place {
        const std::byte* data = nullptr;
        std::size_t length = 0;
        bool wide = false;
    };
    Place Find(std::size_t index) const;
    std::size_t BlockSize() const;

    // A count, one length word per text (the top bit marks a text kept as
    // whole wchar_t), then the characters, one after another.
    std::unique_ptr<std::byte[]> m_block;
};
