// SPDX-License-Identifier: LicenseRef-zelkora
// USB descriptors of the camera: a UVC 1.1 device with a video control interface (camera
// terminal, processing unit, extension units 3 and 4, output terminal) and a video streaming
// interface with MJPEG frame sizes, streaming over bulk or isochronously. The one source for the USB gadget,
// which sends them to a real host, and for the virtual camera's sysfs (`descriptors`, interface attributes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vcam {
class Camera_Model;
}

namespace vcam::usb {

// Entity and interface numbers the request handler and the descriptors share.
constexpr uint8_t kControlInterface = 0;
constexpr uint8_t kStreamingInterface = 1;
constexpr uint8_t kCameraTerminal = 1;
constexpr uint8_t kProcessingUnit = 2;
constexpr uint8_t kExtensionUnits[] = {3, 4};  // chained in this order behind the processing unit
constexpr uint8_t kOutputTerminal = 5;
constexpr uint8_t kStreamEndpoint = 0x81;  // bulk or isochronous IN
constexpr uint16_t kUvcVersion = 0x0110;
constexpr uint16_t kProbeLength = 34;        // probe/commit record of UVC 1.1
constexpr uint32_t kFrameInterval = 333333;  // 30 frames a second, in 100 ns units
constexpr uint32_t kMaxPayload = 16384;      // dwMaxPayloadTransferSize of every bulk setting

// How the streaming interface carries video. Bulk: alternate setting 0 holds the endpoint.
// Isochronous: alternate setting 0 has no endpoint (no bandwidth), as USB wants of an idle
// interface, and alternate settings 1..n hold the endpoint with growing packet sizes; the host
// picks the smallest that carries the negotiated dwMaxPayloadTransferSize.
enum class Stream_Transfer { Bulk, Isochronous };

// The isochronous endpoint's wMaxPacketSize field in alternate settings 1..n: bits 10..0 the
// packet size, bits 12..11 the additional transactions a microframe (high bandwidth).
const std::vector<uint16_t>& isochronous_packet_sizes();

// What one microframe carries for a wMaxPacketSize field: the packet size times the transactions.
uint32_t microframe_bytes(uint16_t max_packet_size);

enum class Pixel { Mjpeg, Yuyv };

struct Frame_Size {
    uint16_t width, height;
};

// One format of the streaming interface with its frame sizes (format and frame indexes count
// from 1 in this order).
struct Stream_Format {
    Pixel pixel;
    std::vector<Frame_Size> sizes;
};

// The formats the gadget offers: MJPEG first (the default), 928x400 its first size.
constexpr size_t kMaxConfiguration = 256;  // what gadgetfs can hand out for GET_DESCRIPTOR
const std::vector<Stream_Format>& stream_formats();

// The largest frame a setting can produce: what dwMaxVideoFrameBufferSize announces.
uint32_t max_frame_bytes(Pixel pixel, Frame_Size size);

// The dwMaxPayloadTransferSize of an isochronous setting: the room of the smallest alternate
// setting whose microframes (8000 a second) carry the setting's largest frame within one frame
// interval, or of the largest when none does.
uint32_t isochronous_payload(Pixel pixel, Frame_Size size, uint32_t interval);

// The device descriptor (18 bytes) from the model's USB identity.
std::vector<uint8_t> device_descriptor(const vcam::Camera_Model& model);

// The whole configuration (configuration, interface association, both interfaces with their
// class descriptors, the endpoint) for a bulk endpoint packet size of 64 (full speed) or 512
// (high speed), or with the isochronous alternate settings (high speed; `packet_size` is then
// not used). Extension unit controls follow the model's control table at build time.
std::vector<uint8_t> configuration_descriptor(const vcam::Camera_Model& model, uint16_t packet_size,
                                              Stream_Transfer transfer = Stream_Transfer::Bulk);

// The bulk endpoint descriptor alone (7 bytes), as gadgetfs wants it for the endpoint file.
std::vector<uint8_t> endpoint_descriptor(uint16_t packet_size);

// String descriptor `index` (0: languages; 1 manufacturer, 2 product, 3 serial number);
// empty for an index the device does not have.
std::vector<uint8_t> string_descriptor(const vcam::Camera_Model& model, uint8_t index);

// The control bitmap of an extension unit: bit s-1 for every selector s the model answers.
std::vector<uint8_t> extension_unit_controls(const vcam::Camera_Model& model, uint8_t unit);

// What Linux's sysfs `descriptors` attribute of the USB device holds: the device descriptor,
// then the whole configuration as the device runs it (high speed).
std::vector<uint8_t> sysfs_descriptors(const vcam::Camera_Model& model);

}  // namespace vcam::usb
