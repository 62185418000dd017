// SPDX-License-Identifier: LicenseRef-zelkora
// A control mapped onto an extension unit by uvcdynctrl --import under zelkora-vcam-run: the
// mapping reaches the camera service's capture node (with its menu), and v4l2-ctl, another
// process, lists, sets and reads the control there.
#include <string>

#include "Program_Fixture.h"

namespace {

using zelkora_test::Program_Test;

// uvcdynctrl's mapping file: the second extension unit's latched address control (selector
// 14, 4 bytes) by the unit's GUID (in libwebcam's text form), a bit of it and its second byte
// as a menu.
const char kMappings[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<config version="1.0" xmlns="http://www.saicare.com" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <meta><version>1.0</version><author>zelkora tests</author></meta>
  <constants>
    <constant type="guid"><id>ZELKORA_UNIT_4</id><value>4b4c455a-524f-0441-8f31-4a6c9d110404</value></constant>
  </constants>
  <devices>
    <device>
      <match><vendor_id>0x1bcf</vendor_id><product_id>0x2c99</product_id></match>
      <controls>
        <control id="latched_address">
          <entity>ZELKORA_UNIT_4</entity>
          <selector>14</selector>
          <index>13</index>
          <size>4</size>
          <requests><request>SET_CUR</request><request>GET_CUR</request></requests>
        </control>
      </controls>
    </device>
  </devices>
  <mappings>
    <mapping>
      <name>Latched Address Low Bit</name>
      <uvc><control_ref idref="latched_address"/><size>1</size><offset>0</offset><uvc_type>UVC_CTRL_DATA_TYPE_UNSIGNED</uvc_type></uvc>
      <v4l2><id>0x00981900</id><v4l2_type>V4L2_CTRL_TYPE_BOOLEAN</v4l2_type></v4l2>
    </mapping>
    <mapping>
      <name>Latched Address Byte</name>
      <uvc><control_ref idref="latched_address"/><size>8</size><offset>8</offset><uvc_type>UVC_CTRL_DATA_TYPE_ENUM</uvc_type></uvc>
      <v4l2><id>0x00981901</id><v4l2_type>V4L2_CTRL_TYPE_MENU</v4l2_type>
        <menu_entry name="Zero" value="0"/>
        <menu_entry name="Eighteen" value="18"/>
      </v4l2>
    </mapping>
  </mappings>
</config>
)";

const char kScenario[] = R"({"virtual_time": true, "cameras": [{"node": "/dev/video0", "chip": "SPCA2650",
  "usb": {"vid": "1bcf", "pid": "2c99"}}]})";

TEST_F(Program_Test, UvcdynctrlMapsExtensionUnitControlsThatV4l2CtlListsSetsAndReads) {
    write_file("mappings.xml", kMappings);
    auto r =
        run(write_file("scenario.json", kScenario),
            "sh -c \"uvcdynctrl -d video0 -i mappings.xml && v4l2-ctl -d /dev/video0 --list-ctrls-menus && "
            "v4l2-ctl -d /dev/video0 --set-ctrl=latched_address_low_bit=1,latched_address_byte=1 && "
            "v4l2-ctl -d /dev/video0 --get-ctrl=latched_address_low_bit,latched_address_byte\"");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("        latched_address_low_bit 0x00981900 (bool)   : default=0 value=0\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find(
            "           latched_address_byte 0x00981901 (menu)   : min=0 max=1 default=0 value=0 (Zero)\n"
            "\t\t\t\t0: Zero\n"
            "\t\t\t\t1: Eighteen\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("latched_address_low_bit: 1\nlatched_address_byte: 1 (Eighteen)\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
