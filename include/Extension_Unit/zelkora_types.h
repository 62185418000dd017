// SPDX-License-Identifier: LicenseRef-zelkora
// Integer and handle types shared by the C interfaces of the maintenance side.
#ifndef ZELKORA_TYPES_H
#define ZELKORA_TYPES_H

#include <stdint.h>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef unsigned long long DWORD; /* unsigned 64-bit on this platform */
typedef unsigned long long ULONG;
typedef void* PVOID;

#endif
