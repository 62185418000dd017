// SPDX-License-Identifier: LicenseRef-zelkora
// Fuzzes the customer passageways with a camera that answers arbitrary bytes and refuses
// arbitrary transfers: no handler reads or writes its caller's buffer beyond the length it was
// given, an answer that the handler hands back is the camera's, and the results are the fixed
// ones of each handler.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Extension_Unit/ext_unit.h"
#include "Extension_Unit/zelkora_log.h"
#include "Extension_Unit_Class/KROV_Extension_Unit_Oper.h"
#include "zelkora_config.h"

namespace {

const uint8_t kAck[2] = {ZELKORA_DORV_AP_ACK_BYTES};
void* const kOne = reinterpret_cast<void*>(1);

// A broken promise names itself before the fuzzer keeps the input.
#define CHECK(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
            abort();                                                                      \
        }                                                                                 \
    } while (0)

// A channel whose camera takes one input byte per transfer (below 0x10: the transfer is
// refused) and answers every GET_CUR from the input; it remembers the last answer and whether
// any transfer failed.
class Fuzzed_Channel : public ExtUnit {
public:
    Fuzzed_Channel(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int32_t put_Property(uint32_t, uint32_t, uint8_t*) override { return transfer(); }
    int32_t get_Property(uint32_t, uint32_t ulSize, uint8_t* pValue) override {
        if (transfer() != 0) return -1;
        answer.assign(ulSize, 0);
        for (uint32_t i = 0; i < ulSize; ++i) pValue[i] = answer[i] = pos_ < size_ ? data_[pos_++] : 0;
        answered = true;
        return 0;
    }
    bool failed = false;
    bool answered = false;
    std::vector<uint8_t> answer;

private:
    int32_t transfer() {
        if ((pos_ < size_ ? data_[pos_++] : 0xFF) >= 0x10) return 0;
        failed = true;
        return -1;
    }
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A caller's buffer of exactly `len` bytes, so that a handler going past it is caught.
std::vector<uint8_t> request_of(const uint8_t* data, size_t size, size_t len) {
    std::vector<uint8_t> bytes(len, 0x5A);
    std::copy(data, data + std::min(len, size), bytes.begin());
    return bytes;
}

}  // namespace

// The handlers' pauses are the camera's pacing, not something to wait for here.
extern "C" int usleep(useconds_t) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* log = fopen("/dev/null", "w");
    if (size < 2) return 0;
    const uint8_t len = data[0] % 65;  // the passageways carry at most 64 bytes
    SetLog(data[1] & 0x80 ? log : nullptr);
    data += 2;
    size -= 2;

    // The read-back handlers: the answer lands in the caller's len bytes.
    using Handler = void* (*)(ExtUnit*, uint8_t, uint8_t*, uint8_t);
    const struct {
        Handler handler;
        void* result;  // when every transfer went through
    } readers[] = {{I2C_R, kOne}, {UART_W, kOne}, {UART_R, kOne}, {Communication, kOne}};
    for (const auto& r : readers) {
        Fuzzed_Channel channel(data, size);
        std::vector<uint8_t> buffer = request_of(data, size, len);
        void* result = r.handler(&channel, 1, buffer.data(), len);
        if (!channel.failed) CHECK(result == r.result);
        if (channel.answered && len > 0) CHECK(memcmp(buffer.data(), channel.answer.data(), len) == 0);
    }
    {
        Fuzzed_Channel channel(data, size);
        std::vector<uint8_t> buffer = request_of(data, size, len);
        void* result = I2C_W(&channel, 1, buffer.data(), len);
        if (!channel.failed) CHECK(result == kOne);
    }
    // The raw customer packet: a whole packet, of which len bytes travel.
    {
        Fuzzed_Channel channel(data, size);
        std::vector<uint8_t> packet = request_of(data, size, sizeof(Data_Pack));
        void* result = KROV_CUSTOMER(&channel, 28, packet.data(), len);
        if (!channel.failed) CHECK(result == kOne);
        if (channel.answered && len > 0) CHECK(memcmp(packet.data(), channel.answer.data(), len) == 0);
    }
    // The application command channel: a 16-byte block whatever len; acknowledged only by the
    // firmware's two bytes.
    {
        Fuzzed_Channel channel(data, size);
        std::vector<uint8_t> block = request_of(data, size, 16);
        void* result = DORV_AP(&channel, 5, block.data(), len);
        CHECK(result == nullptr || result == kOne);
        if (!channel.failed && channel.answered)
            CHECK((result == kOne) ==
                  (channel.answer.size() >= 2 && memcmp(channel.answer.data(), kAck, 2) == 0));
    }
    SetLog(nullptr);
    return 0;
}
