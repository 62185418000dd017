// SPDX-License-Identifier: LicenseRef-zelkora
// ISP and sensor register access: an address control latches, a value control reads or
// writes the latched register (selectors 2/3 and 4/5).
#include <memory>

#include "model/Camera_Model.h"

namespace vcam {

// Gives one unit two pairs of controls, each an address latch and a value port that acts on
// whatever address was latched last. The host therefore sets the address first and then reads or
// writes the value; the address does not advance by itself, so the next register needs a new
// latch. The ISP and sensor latches are separate, and both start at 0.
void install_register_controls(Camera_Model& model, uint8_t unit) {
    // Held by shared_ptr because the callbacks outlive this function, and the address and value
    // controls must see the same latch.
    auto isp_address = std::make_shared<uint16_t>(0);
    auto sensor_address = std::make_shared<uint16_t>(0);
    // The callbacks keep this raw pointer, so the model must stay at its address as long as they
    // can run.
    Camera_Model* m = &model;

    model.add_control(unit, 2,
                      {2,
                       [isp_address](uint8_t* d, uint16_t) {
                           // Low byte first, as the setter expects: 0x2041 travels as 0x41, 0x20.
                           d[0] = *isp_address & 0xFF;
                           d[1] = *isp_address >> 8;
                           return 0;
                       },
                       [isp_address](const uint8_t* d, uint16_t) {
                           *isp_address = static_cast<uint16_t>(d[0] | d[1] << 8);
                           return 0;
                       }});
    model.add_control(unit, 3,
                      {1,
                       [m, isp_address](uint8_t* d, uint16_t) {
                           d[0] = m->isp_read(*isp_address);
                           return 0;
                       },
                       [m, isp_address](const uint8_t* d, uint16_t) {
                           m->isp_write(*isp_address, d[0]);
                           return 0;
                       }});
    model.add_control(unit, 4,
                      {2,
                       [sensor_address](uint8_t* d, uint16_t) {
                           d[0] = *sensor_address & 0xFF;
                           d[1] = *sensor_address >> 8;
                           return 0;
                       },
                       [sensor_address](const uint8_t* d, uint16_t) {
                           *sensor_address = static_cast<uint16_t>(d[0] | d[1] << 8);
                           return 0;
                       }});
    model.add_control(unit, 5,
                      {2,
                       [m, sensor_address](uint8_t* d, uint16_t) {
                           // Sensor registers are 16 bits wide, so this value takes two bytes
                           // where an ISP value takes one.
                           uint16_t v = m->sensor_regs[*sensor_address];
                           d[0] = v & 0xFF;
                           d[1] = v >> 8;
                           return 0;
                       },
                       [m, sensor_address](const uint8_t* d, uint16_t) {
                           m->sensor_regs[*sensor_address] = static_cast<uint16_t>(d[0] | d[1] << 8);
                           return 0;
                       }});
}

}  // namespace vcam
