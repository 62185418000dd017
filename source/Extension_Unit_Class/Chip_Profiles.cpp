// The chip profiles: one row per protocol class, naming each part of what the family differs
// by. A new family is a new row here (and its class); a part it shares names another row's.
#include "Chip_Profile.h"

// clang-format off
const Chip_Profile kProfile2620 = {
    "KRV_8M_1",            // model name
    "SPCA2620",            // chip name
    kChipTest2620,         // identification rule
    kRegistersUnit4,       // register unit
    kFlashPort2620,        // flash-port kind
    kFrameLength2620,      // frame-length source
    kPieces2620,           // piece table
    kMemPiece2620,         // memory-piece behaviour
    kFlashRegNone,         // flash register sequences
    kDownload2620,         // download row
    kRestartSequence,      // restart way
    kPrepareRomCode,       // update preparation
    kPassageways2620,      // passageway rows
    kGpioLines             // GPIO lines
};
const Chip_Profile kProfile2650 = {
    "KROV_56_2",           // model name
    "SPCA2650",            // chip name
    kChipTest2650,         // identification rule
    kRegistersUnit4,       // register unit
    kFlashPort2650,        // flash-port kind
    kFrameLength2650,      // frame-length source
    kPieces2650,           // piece table
    kMemPiece2650,         // memory-piece behaviour
    kFlashReg2650,         // flash register sequences
    kDownload2650,         // download row
    kRestartRegister,      // restart way
    kPrepareLoaderRestart, // update preparation
    kPassageways2650,      // passageway rows
    kGpioLines             // GPIO lines
};
const Chip_Profile kProfile2281 = {
    "KRV_3M_1",            // model name
    "SPCA2281",            // chip name
    kChipTest2281,         // identification rule
    kRegistersUnit3,       // register unit
    kFlashPort2281,        // flash-port kind
    kFrameLength2281,      // frame-length source
    kPieces2281,           // piece table
    kMemPiece2281,         // memory-piece behaviour
    kFlashReg2281,         // flash register sequences
    kDownload2281,         // download row
    kRestartSequence,      // restart way
    kPrepareNothing,       // update preparation
    kPassageways2281,      // passageway rows
    kGpioLines             // GPIO lines
};
const Chip_Profile kProfile2085 = {
    "KRV_1080P_1",         // model name
    "SPCA2085",            // chip name
    kChipTest2085,         // identification rule
    kRegistersUnit4,       // register unit
    kFlashPort2085,        // flash-port kind
    kFrameLength2085,      // frame-length source
    kPieces2085,           // piece table
    kMemPiece2085,         // memory-piece behaviour
    kFlashReg2085,         // flash register sequences
    kDownload2085,         // download row
    kRestartSequence,      // restart way
    kPrepareRomCode,       // update preparation
    kPassageways2085,      // passageway rows
    kGpioLines             // GPIO lines
};
// The SPCA2092 is an SPCA2085 under another model name; it has no chip test of its own.
const Chip_Profile kProfile2092 = {
    "KRV_1080P_2",         // model name
    "SPCA2092",            // chip name
    kChipTest2085,         // identification rule
    kRegistersUnit4,       // register unit
    kFlashPort2085,        // flash-port kind
    kFrameLength2085,      // frame-length source
    kPieces2085,           // piece table
    kMemPiece2085,         // memory-piece behaviour
    kFlashReg2085,         // flash register sequences
    kDownload2085,         // download row
    kRestartSequence,      // restart way
    kPrepareRomCode,       // update preparation
    kPassageways2085,      // passageway rows
    kGpioLines             // GPIO lines
};
// The SPCA2282 runs the SPCA2650 protocol with its own chip test and passageway rows.
const Chip_Profile kProfile2282 = {
    "KROV_1080p_3D",       // model name
    "SPCA2282",            // chip name
    kChipTest2282,         // identification rule
    kRegistersUnit4,       // register unit
    kFlashPort2650,        // flash-port kind
    kFrameLength2650,      // frame-length source
    kPieces2650,           // piece table
    kMemPiece2650,         // memory-piece behaviour
    kFlashReg2650,         // flash register sequences
    kDownload2650,         // download row
    kRestartRegister,      // restart way
    kPrepareLoaderInPlace, // update preparation
    kPassageways2282,      // passageway rows
    kGpioLines             // GPIO lines
};
// clang-format on
