/*
 * Gives out zero-filled C heap blocks through one shared allocator.
 */
#include "twain/handle_memory.h"

#include <cstring>

namespace qvx::twain {

void* HandleAllocator::allocate(std::size_t size) {
    // calloc(0) may return null, which would look like exhausted memory.
    return std::calloc(size == 0 ? 1 : size, 1);
}

void* HandleAllocator::grow(void* block, std::size_t old_size, std::size_t size) {
    void* grown = std::realloc(block, size == 0 ? 1 : size);
    if (!grown) return nullptr;
    // When shrinking, the unsigned difference would wrap round.
    if (size > old_size)
        std::memset(static_cast<unsigned char*>(grown) + old_size, 0, size - old_size);
    return grown;
}

HandleAllocator& heap_allocator() {
    static HandleAllocator allocator;
    return allocator;
}

}  // namespace qvx::twain
