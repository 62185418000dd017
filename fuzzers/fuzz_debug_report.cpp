// SPDX-License-Identifier: LicenseRef-zelkora
// Fuzzes the debug report with a camera that answers arbitrary bytes: the report must stay a
// terminated text of at most 4095 characters whatever the item list and the answers hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Extension_Unit/ext_unit.h"
#include "Extension_Unit_Class/KROV_Extension_Unit_Oper.h"

namespace {

// A channel whose camera answers every GET_CUR from the fuzz input.
class Fuzzed_Channel : public ExtUnit {
public:
    Fuzzed_Channel(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int32_t put_Property(uint32_t, uint32_t, uint8_t*) override { return 0; }
    int32_t get_Property(uint32_t, uint32_t ulSize, uint8_t* pValue) override {
        for (uint32_t i = 0; i < ulSize; ++i) pValue[i] = pos_ < size_ ? data_[pos_++] : 0;
        return 0;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace

// The report's pauses are the camera's pacing, not something to wait for here.
extern "C" int usleep(useconds_t) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (auto handler : {KROV_DEBUG_2, KROV_DEBUG}) {
        Fuzzed_Channel channel(data, size);
        const char* report = static_cast<const char*>(handler(&channel, 5, nullptr, 0));
        if (report == nullptr || strnlen(report, 4096) > 4095) abort();
    }
    return 0;
}
