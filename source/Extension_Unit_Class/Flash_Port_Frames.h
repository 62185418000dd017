// SPDX-License-Identifier: LicenseRef-zelkora
// Command frames of the two serial-flash ports in the ISP register space (SPCA2650 at
// 0x2C24..0x2C2C, SPCA2281 at 0x2020..0x2025), as register access lists and one runner.
#ifndef ZELKORA_FLASH_PORT_FRAMES_H
#define ZELKORA_FLASH_PORT_FRAMES_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "Extension_Unit_Class/Extension_Unit_Base_Protocol.h"

namespace zelkora {
namespace port {

// One register access of a frame. Reads with `dest` >= 0 deliver a received byte to that
// position of the caller's array; every other value read is of no use to anyone.
struct Port_Access {
    bool write;
    uint16_t addr;
    uint8_t value;  // written; 0 for reads
    int dest;
};

constexpr Port_Access W(uint16_t addr, uint8_t value) { return {true, addr, value, -1}; }
constexpr Port_Access R(uint16_t addr, int dest = -1) { return {false, addr, 0, dest}; }

// A frame is a fixed list of accesses.
struct Port_Frame {
    const char* name;
    const Port_Access* accesses;
    size_t count;
};

template <size_t N>
constexpr Port_Frame frame(const char* name, const Port_Access (&accesses)[N]) {
    return {name, accesses, N};
}

// ---- SPCA2650 port: 0x2C25 control, 0x2C24 data, 0x2C26/0x2C27 count, 0x2C2A write mode --

// Identification (0x9F): three answer bytes.
constexpr Port_Access kB_ID[] = {
    W(0x2C25, 0x10), W(0x2C24, 0x9F), W(0x2C26, 0x03), W(0x2C27, 0x00), W(0x2C2A, 0x00),
    W(0x2C25, 0x01), R(0x2C25),       R(0x2C24, 0),    R(0x2C24, 1),    R(0x2C24, 2),
};
// Write enable (0x06).
constexpr Port_Access kB_WREN[] = {
    W(0x2C25, 0x10), W(0x2C24, 0x06), W(0x2C26, 0x00), W(0x2C27, 0x00),
    W(0x2C2A, 0x00), W(0x2C25, 0x01), R(0x2C25),
};
// Status register <- 0x00 (no block protection); 0x05 after the status byte is the status
// read the port polls with once the write has run.
constexpr Port_Access kB_WRSR[] = {
    W(0x2C25, 0x10), W(0x2C24, 0x01), W(0x2C24, 0x00), W(0x2C24, 0x05), W(0x2C26, 0x01),
    W(0x2C27, 0x00), W(0x2C2B, 0x01), W(0x2C2C, 0x00), W(0x2C2A, 0x01), W(0x2C25, 0x01),
};

// ---- SPCA2281 port: 0x2020 start, 0x2025 chip select (0x00 open, 0x02 close), 0x2022 send,
// ---- 0x2021 port state, 0x2023/0x2024 receive

// Identification (0x9F), opened after a write disable: six received bytes.
constexpr Port_Access kA_ID[] = {
    W(0x2020, 0x80), W(0x2022, 0x04), R(0x2021), W(0x2025, 0x00), W(0x2022, 0x9F), R(0x2023, 0),
    R(0x2021),       R(0x2024, 1),    R(0x2021), R(0x2023, 2),    R(0x2021),       R(0x2024, 3),
    R(0x2021),       R(0x2023, 4),    R(0x2021), R(0x2024, 5),    R(0x2021),       W(0x2025, 0x02),
};
// Read status register (0x05): two received bytes.
constexpr Port_Access kA_RDSR[] = {
    W(0x2020, 0x80), W(0x2025, 0x00), W(0x2022, 0x05), R(0x2021),
    R(0x2023, 0),    R(0x2021),       R(0x2024, 1),    W(0x2025, 0x02),
};
// Write enable (0x06).
constexpr Port_Access kA_WREN[] = {
    W(0x2020, 0x80), W(0x2025, 0x00), W(0x2022, 0x06), R(0x2021), W(0x2025, 0x02),
};
// Status register <- 0x00 (no block protection).
constexpr Port_Access kA_WRSR[] = {
    W(0x2020, 0x80), W(0x2025, 0x00), W(0x2022, 0x01), R(0x2021), W(0x2022, 0x00), R(0x2021), W(0x2025, 0x02),
};

// Accesses of the SPCA2281 and SPCA2085 sequences that are no port command of their own.
constexpr Port_Access kA_Probe[] = {R(0x20D0)};
constexpr Port_Access kA_Id_Registers[] = {R(0x0700), R(0x0701), R(0x0702), R(0x0703)};
// Write disable (0x04) sent with no frame open: the port sends each byte as a frame of its
// own, so the write enable left by the frames before it is withdrawn.
constexpr Port_Access kA_Loose_Wrdi[] = {W(0x2020, 0x80), W(0x2022, 0x04), R(0x2021), W(0x2022, 0x00)};
constexpr Port_Access kC_Registers[] = {R(0x20DA), R(0x20D9),       R(0x041B),
                                        R(0x04D2), W(0x2091, 0x54), R(0x2051)};

constexpr Port_Frame kFrame_B_ID = frame("B-ID", kB_ID);
constexpr Port_Frame kFrame_B_WREN = frame("B-WREN", kB_WREN);
constexpr Port_Frame kFrame_B_WRSR = frame("B-WRSR", kB_WRSR);
constexpr Port_Frame kFrame_A_ID = frame("A-ID", kA_ID);
constexpr Port_Frame kFrame_A_RDSR = frame("A-RDSR", kA_RDSR);
constexpr Port_Frame kFrame_A_WREN = frame("A-WREN", kA_WREN);
constexpr Port_Frame kFrame_A_WRSR = frame("A-WRSR", kA_WRSR);
constexpr Port_Frame kFrame_A_Probe = frame("0x20D0", kA_Probe);
constexpr Port_Frame kFrame_A_Id_Registers = frame("0x0700..0x0703", kA_Id_Registers);
constexpr Port_Frame kFrame_A_Loose_Wrdi = frame("loose WRDI", kA_Loose_Wrdi);
constexpr Port_Frame kFrame_C_Registers = frame("SPCA2085 registers", kC_Registers);

// Sends the frame's accesses in order through the protocol's virtual register operations,
// waiting `wait_us` after each one (0: no wait). Statuses are not consulted: the port
// gives no way to tell a lost access, and the piece transfer that follows finds out
// through its own requests. A failed read delivers 0. `received` must hold every `dest`
// position the frame names (at most 6).
inline void run_frame(Extension_Unit_Base_Protocol& chip, const Port_Frame& f, useconds_t wait_us,
                      uint8_t* received = nullptr) {
    for (size_t i = 0; i < f.count; ++i) {
        const Port_Access& a = f.accesses[i];
        if (a.write) {
            chip.Write_ISP_Register(a.addr, a.value);
        } else {
            uint8_t VAL = 0;
            chip.Read_ISP_Register(a.addr, &VAL);
            if (a.dest >= 0 && received != nullptr) received[a.dest] = VAL;
        }
        if (wait_us != 0) usleep(wait_us);
    }
}

}  // namespace port
}  // namespace zelkora

#endif
