#include "gamelib/large_alloc.h"

#include <sys/mman.h>

#include <cstdint>

namespace zv::gamelib {

namespace {

std::size_t mapped_size(std::size_t bytes) {
    return (bytes + LARGE_BLOCK - 1) / LARGE_BLOCK * LARGE_BLOCK;
}

}  // namespace

void* allocate_large(std::size_t bytes) {
    if (bytes < LARGE_BLOCK) return ::operator new(bytes);
    const std::size_t size = mapped_size(bytes);
    if (size < bytes || size + LARGE_BLOCK < size) throw std::bad_alloc();
    // Mapped one large page over, then trimmed to a boundary: large pages must be aligned.
    void* mapped = ::mmap(nullptr, size + LARGE_BLOCK, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + LARGE_BLOCK - 1) / LARGE_BLOCK * LARGE_BLOCK;
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::size_t tail = start + size + LARGE_BLOCK - (aligned + size);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* block = reinterpret_cast<void*>(aligned);
    // Only advice: without large pages the block is still memory.
    ::madvise(block, size, MADV_HUGEPAGE);
    return block;
}

void free_large(void* block, std::size_t bytes) noexcept {
    if (!block) return;
    if (bytes < LARGE_BLOCK) {
        ::operator delete(block);
        return;
    }
    ::munmap(block, mapped_size(bytes));
}

}  // namespace zv::gamelib
