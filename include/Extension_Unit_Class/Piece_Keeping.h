// SPDX-License-Identifier: LicenseRef-zelkora
/* What a flash piece write left in its piece: written, its previous content back, or damaged with
   the previous content handed to the caller to keep. */
#ifndef ZELKORA_PIECE_KEEPING_H
#define ZELKORA_PIECE_KEEPING_H

#include <stdint.h>

/* Piece_Keeping.state after a write:
   PIECE_WRITTEN    the write succeeded (status 0): the piece holds the new bytes, read back.
   PIECE_UNTOUCHED  refused before the piece was read or written (status -7 for an index the chip
                    does not have, -3 for no data, -4 for a flash of unknown type, or the status
                    of the read of the previous content): the piece was not written.
   PIECE_RESTORED   the write failed (its status is returned) and the piece holds its previous
                    content again: read back equal, or written back and read back equal.
   PIECE_DAMAGED    the write failed and the previous content could not be put back: what the
                    piece holds is unknown; `previous` holds the 4096 bytes it held before. */
enum {
    PIECE_WRITTEN = 0,
    PIECE_UNTOUCHED = 1,
    PIECE_RESTORED = 2,
    PIECE_DAMAGED = 3,
};

typedef struct {
    int32_t state;
    uint16_t piece;         /* flash piece number (piece p holds bytes p * 4096 ...) */
    uint8_t previous[4096]; /* the piece before the write; valid for RESTORED and DAMAGED */
} Piece_Keeping;

#endif
