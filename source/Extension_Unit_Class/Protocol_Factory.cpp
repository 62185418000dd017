// SPDX-License-Identifier: LicenseRef-zelkora
// Chip detection and the protocol factory: each family's class and chip test in detection
// order, and the creation and destruction of protocol objects.
#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "Extension_Unit/zelkora_log.h"
#include "Extension_Unit_Class/Chip_Profile_List.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2085_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2281_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2282_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2620_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2650_Protocol.h"
#include "Extension_Unit_Class/Protocol_Release.h"
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"
#include "base/C_Boundary.h"

namespace {

template <class Protocol>
Extension_Unit_Chip_Protocol* make(Extension_Unit_Base_Class* holder) {
    return new Protocol(holder);
}

// One line per family: its chip code, its class and, in the order the tests are asked, its
// chip test with the name it logs on success. A family without a test of its own is found by
// another's (the SPCA2085 test tells the SPCA2092 apart). A code without a line gets the
// fallback protocol.
struct Family_Class {
    uint32_t chip;
    Extension_Unit_Chip_Protocol* (*create)(Extension_Unit_Base_Class*);
    bool (*test)(Extension_Unit_Base_Class*);
    const char* logged_name;
};

constexpr Family_Class kFamilyClasses[] = {
    {Extension_Unit_Base_Class::SPCA2650, &make<Extension_Unit_SPCA2650_Protocol>,
     &Extension_Unit_SPCA2650_Protocol::This_Is_Me, "KROV_56_2"},
    {Extension_Unit_Base_Class::SPCA2281, &make<Extension_Unit_SPCA2281_Protocol>,
     &Extension_Unit_SPCA2281_Protocol::This_Is_Me, "KRV_3M_1"},
    {Extension_Unit_Base_Class::SPCA2085, &make<Extension_Unit_SPCA2085_Protocol>,
     &Extension_Unit_SPCA2085_Protocol::This_Is_Me, "KRV_1080P_2"},
    {Extension_Unit_Base_Class::SPCA2620, &make<Extension_Unit_SPCA2620_Protocol>,
     &Extension_Unit_SPCA2620_Protocol::This_Is_Me, "KRV_8M_1"},
    {Extension_Unit_Base_Class::SPCA2282, &make<Extension_Unit_SPCA2282_Protocol>,
     &Extension_Unit_SPCA2282_Protocol::This_Is_Me, "KROV_SOC_550_0"},
    {Extension_Unit_Base_Class::SPCA2092, &make<Extension_Unit_SPCA2092_Protocol>, nullptr, nullptr},
};

void log_protocol_mate(const char* name) { zelkora::log_printf("\r\n\t\t Protocol mate %s\r\n", name); }

std::atomic<zelkora::Protocol_Release> protocol_release{nullptr};

}  // namespace

void zelkora::set_protocol_release(Protocol_Release release) { protocol_release.store(release); }

int32_t Extension_Unit_Base_Class::initControl() {
    for (const auto& step : kFamilyClasses) {
        if (step.test == nullptr || !step.test(this)) continue;
        std::string quoted = std::string("\"") + step.logged_name + "\"";
        zelkora::log_value(quoted.c_str(), "*****************\t%s\t*******************", step.logged_name);
        return 0;
    }
    return -1;
}

Extension_Unit_Chip_Protocol* Make_Family_Protocol(uint32_t chip, Extension_Unit_Base_Class* holder) {
    for (const auto& choice : kFamilyClasses)
        if (choice.chip == chip) return choice.create(holder);
    return nullptr;
}

Extension_Unit_Base_Protocol* Make_Chip_Protocol(Extension_Unit_Base_Class* pextunit) {
    std::unique_ptr<Extension_Unit_Base_Class> holder(pextunit);
    if (!holder) return nullptr;
    // A protocol that is not constructed leaves the holder with us; one that is owns it.
    if (Extension_Unit_Base_Protocol* protocol =
            Make_Family_Protocol(holder->Get_Pair_Chip(), holder.get())) {
        holder.release();
        return protocol;
    }
    return new Extension_Unit_UNKNOW_Protocol();  // the holder goes with `holder`
}

extern "C" Extension_Unit_Base_Protocol* Get_Extension_Unit(int32_t fd) {
    // C callers cannot take an exception: running out of memory is "no protocol".
    return zelkora::c_boundary<Extension_Unit_Base_Protocol*>(
        nullptr, [&]() -> Extension_Unit_Base_Protocol* {
            std::unique_ptr<Extension_Unit_Base_Class> holder(new Extension_Unit_Base_Class(fd));
            holder->init();
            if (holder->initControl() != 0) {
                holder.reset();
                log_protocol_mate("unknown error");
                return nullptr;
            }
            std::unique_ptr<Extension_Unit_Base_Protocol> protocol(Make_Chip_Protocol(holder.release()));
            log_protocol_mate(protocol->This_is());
            uint8_t flash_type = 0;
            protocol->Read_Flash_type(&flash_type);
            return protocol.release();
        });
}

extern "C" void Delete_Extension_Unit(void* p) {
    zelkora::c_boundary_void([&] {
        auto* object = static_cast<Extension_Unit_Base_Protocol*>(p);
        // An object an enumeration handed out leaves the instance table first (its descriptor is
        // closed with it), so that no later count hands it back.
        if (const zelkora::Protocol_Release release = protocol_release.load()) release(object);
        // Every object handed out by the factory is an Extension_Unit_Base_Protocol; its virtual
        // destructor also releases the holder a chip protocol still owns.
        delete object;
    });
}
