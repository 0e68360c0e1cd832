#pragma once

// Marks the library's public interface. The library is built with hidden
// visibility, so a shared build exports what carries TVQ_EXPORT and nothing
// else; TVQ_NO_EXPORT keeps a class nested in an exported one inside.
#if defined(__GNUC__) || defined(__clang__)
#define TVQ_EXPORT __attribute__((visibility("default")))
#define TVQ_NO_EXPORT __attribute__((visibility("hidden")))
#else
#define TVQ_EXPORT
#define TVQ_NO_EXPORT
#endif
