#pragma once

// Bytes the process holds from its allocator right now: the blocks handed out and not yet freed, at the
// sizes asked for (under AddressSanitizer, as its allocator counts them; otherwise as malloc counts
// them, with its headers). The difference between two readings bounds what was allocated in between
// and is still held.

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARVEL_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUARVEL_TEST_ASAN 1
#endif

#ifdef QUARVEL_TEST_ASAN
// From the sanitizer's runtime (its header does not come with every compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace quarvel::test {

inline std::size_t heapInUse() {
#ifdef QUARVEL_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace quarvel::test
