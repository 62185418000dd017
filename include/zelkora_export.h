// SPDX-License-Identifier: LicenseRef-zelkora
/* Marks what libzelkora exports: the library is built with hidden visibility, so only the
   declarations of its public headers that carry ZELKORA_API are reachable from programs. */
#ifndef ZELKORA_EXPORT_H
#define ZELKORA_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define ZELKORA_API __attribute__((visibility("default")))
#else
#define ZELKORA_API
#endif

#endif /* ZELKORA_EXPORT_H */
