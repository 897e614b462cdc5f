// MappedVector.h - a growing array of plain records in one mapping of its
// own, for the large lists a scan holds for a while on its own thread.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

// A growing array of plain records in one mapping of its own: it grows in
// place or is moved by the kernel without a copy, and all of it goes back
// when it is dropped, where the heap of the scan's thread would keep the
// top of what it once held.
template <typename T> class MappedVector {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    MappedVector() = default;
    MappedVector(const MappedVector&) = delete;
    MappedVector& operator=(const MappedVector&) = delete;
    ~MappedVector() { Clear(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

    void push_back(const T& value)
    {
        Reserve(size_ + 1);
        data_[size_++] = value;
    }
    void append(const T* values, std::size_t count)
    {
        Reserve(size_ + count);
        if (count != 0)
            std::memcpy(static_cast<void*>(data_ + size_), values, count * sizeof(T));
        size_ += count;
    }
    // Grows to `count` records, the new ones zero.
    void resize(std::size_t count)
    {
        Reserve(count);
        if (count > size_)
            std::memset(static_cast<void*>(data_ + size_), 0, (count - size_) * sizeof(T));
        size_ = count;
    }
    void Clear()
    {
        if (data_ != nullptr)
            ::munmap(data_, bytes_);
        data_ = nullptr;
        size_ = bytes_ = 0;
    }

private:
    void Reserve(std::size_t count)
    {
        if (count <= bytes_ / sizeof(T))
            return;
        if (count > SIZE_MAX / 4 / sizeof(T))
            throw std::bad_alloc();
        constexpr std::size_t kPage = 4096;
        const std::size_t bytes =
            (std::max({count * sizeof(T), bytes_ * 2, std::size_t(64) << 10}) + kPage - 1) / kPage * kPage;
        void* grown = data_ == nullptr
                          ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                          : ::mremap(data_, bytes_, bytes, MREMAP_MAYMOVE);
        if (grown == MAP_FAILED)
            throw std::bad_alloc();
        data_ = static_cast<T*>(grown);
        bytes_ = bytes;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t bytes_ = 0;
};
