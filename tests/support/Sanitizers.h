// Whether this program is built with AddressSanitizer, by gcc (which says so in
// __SANITIZE_ADDRESS__) or by clang (in __has_feature): TARNWICK_ASAN is 1 or 0. Tests that measure
// memory, or that limit the address space, read it.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_ASAN 1
#endif
#endif
#ifndef TARNWICK_ASAN
#define TARNWICK_ASAN 0
#endif
