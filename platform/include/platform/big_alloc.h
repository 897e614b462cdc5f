// big_alloc.h - an allocator for the arrays of a large listing (a table of a
// million records): a block of 512 KB or more is mapped from the system on
// 2 MB boundaries and offered to the kernel for huge pages, so filling it
// takes one page fault every 2 MB instead of one every 4 KB (on a virtual
// machine a fault costs far more than the bytes it maps: even a 512 KB
// block, the record index of a 130,000-record table, fills faster in one
// huge page than in 128 small ones). Smaller blocks come from the heap as
// usual.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace platform {

template <class T> struct BigArrayAllocator {
    using value_type = T;
    static constexpr std::size_t kHuge = std::size_t(2) << 20;
    static constexpr std::size_t kMapped = std::size_t(512) << 10;

    BigArrayAllocator() = default;
    template <class U> BigArrayAllocator(const BigArrayAllocator<U>&) noexcept {}

    static std::size_t Rounded(std::size_t bytes) { return (bytes + kHuge - 1) / kHuge * kHuge; }

    T* allocate(std::size_t n)
    {
        if (n > SIZE_MAX / sizeof(T) - kHuge)
            throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kMapped)
            return std::allocator<T>().allocate(n);
        // Mapped with 2 MB to spare, then trimmed to a 2 MB boundary.
        const std::size_t length = Rounded(bytes);
        void* raw =
            ::mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(raw);
        const std::uintptr_t aligned = (start + kHuge - 1) / kHuge * kHuge;
        if (aligned > start)
            ::munmap(raw, aligned - start);
        if (const std::size_t tail = (start + length + kHuge) - (aligned + length); tail > 0)
            ::munmap(reinterpret_cast<void*>(aligned + length), tail);
        ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE); // a hint: no huge pages is fine
        return reinterpret_cast<T*>(aligned);
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n * sizeof(T) < kMapped)
            std::allocator<T>().deallocate(p, n);
        else
            ::munmap(p, Rounded(n * sizeof(T)));
    }

    template <class U> bool operator==(const BigArrayAllocator<U>&) const noexcept { return true; }
};

template <class T> using BigVector = std::vector<T, BigArrayAllocator<T>>;

} // namespace platform
