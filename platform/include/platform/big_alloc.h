// big_alloc.h - an allocator for the arrays of a large listing (a table of a
// million records): a block of 256 KB or more is mapped from the system on
// 2 MB boundaries and offered to the kernel for huge pages, so filling it
// takes one page fault every 2 MB instead of one every 4 KB (on a virtual
// machine a fault costs far more than the bytes it maps: even a 256 KB
// block, the names of a 10,000-record table, fills faster in one huge page
// than in 64 small ones). Smaller blocks come from the heap as usual.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace platform {

template <class T> struct BigArrayAllocator {
    using value_type = T;
    static constexpr std::size_t kHuge = std::size_t(2) << 20;
    static constexpr std::size_t kMapped = std::size_t(256) << 10;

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

// The 2 MB steps of a mapped block from `from` to `to` (bytes into it) that
// a thread may have the kernel clear and map ahead of their use (Prefault):
// on a virtual machine, memory the process never touched costs the first
// touch far more than its bytes, and that cost spreads over threads where a
// vector filling it alone pays it on one. Blocks from the heap (under
// 256 KB) give none.
template <class T>
void AddPrefaultSteps(const BigVector<T>& v, std::size_t from, std::size_t to,
                      std::vector<std::pair<std::uint8_t*, std::size_t>>& steps)
{
    if (v.capacity() * sizeof(T) < BigArrayAllocator<T>::kMapped)
        return;
    constexpr std::size_t kStep = BigArrayAllocator<T>::kHuge;
    auto* base = reinterpret_cast<std::uint8_t*>(const_cast<T*>(v.data()));
    to = std::min(to, v.capacity() * sizeof(T));
    for (std::size_t at = from / kStep * kStep; at < to; at += kStep)
        steps.emplace_back(base + at,
                           std::min(kStep, BigArrayAllocator<T>::Rounded(v.capacity() * sizeof(T)) - at));
}

// Has the kernel clear and map a step now, on the calling thread. A hint:
// where the kernel cannot, the first touch does it.
inline void Prefault(const std::pair<std::uint8_t*, std::size_t>& step)
{
#ifdef MADV_POPULATE_WRITE
    ::madvise(step.first, step.second, MADV_POPULATE_WRITE);
#else
    (void)step;
#endif
}

// Bytes for many small blocks that all live as long as their owner (the
// path keys of a large map), cut in order from 2 MB pieces mapped as above:
// their characters then take a few faults instead of a heap chunk apiece.
// A block is never given back on its own; the pieces go with the arena.
// An arena has no lock: it belongs to one owner.
class Arena {
public:
    static constexpr std::size_t kPiece = std::size_t(2) << 20;

    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena()
    {
        for (const auto& [piece, bytes] : pieces_)
            BigArrayAllocator<std::uint8_t>().deallocate(piece, bytes);
    }

    void* Take(std::size_t bytes)
    {
        if (bytes > SIZE_MAX - kPiece)
            throw std::bad_alloc();
        bytes = (bytes + 15) / 16 * 16; // keeps the heap's alignment
        // Room to record a piece is made before the piece is mapped: were the
        // record to fail after, the piece would stay mapped with no owner.
        if (pieces_.size() == pieces_.capacity())
            pieces_.reserve(pieces_.empty() ? 8 : pieces_.size() * 2);
        // A block larger than a quarter piece gets a piece of its own,
        // leaving the current one to the small blocks.
        if (bytes > kPiece / 4) {
            std::uint8_t* own = BigArrayAllocator<std::uint8_t>().allocate(bytes);
            pieces_.emplace_back(own, bytes);
            return own;
        }
        if (left_ < bytes) {
            next_ = BigArrayAllocator<std::uint8_t>().allocate(kPiece);
            pieces_.emplace_back(next_, kPiece);
            left_ = kPiece;
        }
        void* p = next_;
        next_ += bytes;
        left_ -= bytes;
        return p;
    }

private:
    std::vector<std::pair<std::uint8_t*, std::size_t>> pieces_;
    std::uint8_t* next_ = nullptr;
    std::size_t left_ = 0;
};

// Blocks of one size for the nodes of a large tree, cut from an arena: a
// map of a million entries then takes a few faults where a node apiece from
// the heap took one every 4 KB. Freed nodes are used again; the pieces go
// back to the system with the pool. A pool has no lock: it belongs to one
// container at a time (a copied container gets a pool of its own).
class NodePool {
public:
    static constexpr std::size_t kPiece = Arena::kPiece;

    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    // The one size served, fixed by the first Serves call that asks.
    bool Serves(std::size_t size)
    {
        if (size_ == 0)
            size_ = size;
        return size_ == size;
    }
    void* Take()
    {
        if (free_ != nullptr) {
            void* p = free_;
            free_ = *static_cast<void**>(p);
            return p;
        }
        return arena_.Take(size_);
    }
    void Give(void* p) noexcept
    {
        *static_cast<void**>(p) = free_;
        free_ = p;
    }

private:
    Arena arena_;
    std::size_t size_ = 0;
    void* free_ = nullptr;
};

template <class T> struct NodeAllocator {
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    std::shared_ptr<NodePool> pool = std::make_shared<NodePool>();

    NodeAllocator() = default;
    // Moving copies: a container moved from keeps a pool it can use.
    NodeAllocator(const NodeAllocator&) = default;
    NodeAllocator& operator=(const NodeAllocator&) = default;
    template <class U> NodeAllocator(const NodeAllocator<U>& other) noexcept : pool(other.pool) {}
    NodeAllocator select_on_container_copy_construction() const { return NodeAllocator(); }

    // Whole 16-byte steps, so that every block keeps the heap's alignment.
    static constexpr std::size_t kSize = (sizeof(T) + 15) / 16 * 16;
    static constexpr bool kPooled = alignof(T) <= 16 && sizeof(T) >= sizeof(void*);

    T* allocate(std::size_t n)
    {
        if (n == 1 && kPooled && pool->Serves(kSize))
            return static_cast<T*>(pool->Take());
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n == 1 && kPooled && pool->Serves(kSize))
            pool->Give(p);
        else
            std::allocator<T>().deallocate(p, n);
    }

    template <class U> bool operator==(const NodeAllocator<U>& other) const noexcept
    {
        return pool == other.pool;
    }
};

// Takes from an arena when given one, else from the heap. A copy of a
// container goes to the heap: it may outlive the arena.
template <class T> struct ArenaAllocator {
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    Arena* arena = nullptr;

    ArenaAllocator() = default;
    explicit ArenaAllocator(Arena* from) noexcept : arena(from) {}
    template <class U> ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena(other.arena) {}
    ArenaAllocator select_on_container_copy_construction() const { return ArenaAllocator(); }

    T* allocate(std::size_t n)
    {
        if (arena == nullptr)
            return std::allocator<T>().allocate(n);
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(arena->Take(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (arena == nullptr)
            std::allocator<T>().deallocate(p, n);
    }

    template <class U> bool operator==(const ArenaAllocator<U>& other) const noexcept
    {
        return arena == other.arena;
    }
};

} // namespace platform
