// SPDX-License-Identifier: LicenseRef-zelkora
// Descriptor bytes of the camera, built from the format table and the model's controls.
#include "model/Usb_Descriptors.h"

#include <algorithm>
#include <cstdlib>

#include "model/Camera_Model.h"
#include "model/Standard_Controls.h"

namespace vcam::usb {

namespace {

// Little-endian byte writer with patchable places for lengths known only at the end.
class Bytes {
public:
    // Keeps only the low 8 bits, which is what lets u16 and u32 pass whole values and shift; a
    // length or count above 255 would be cut the same way. Returning the writer allows the chained
    // calls.
    Bytes& u8(uint32_t v) {
        b_.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    Bytes& raw(const std::vector<uint8_t>& v) {
        b_.insert(b_.end(), v.begin(), v.end());
        return *this;
    }
    size_t size() const { return b_.size(); }
    // Overwrites two bytes in place, low byte first, so a placeholder must already have been
    // written at this offset.
    void put16(size_t at, uint32_t v) {
        b_[at] = static_cast<uint8_t>(v);
        b_[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    // Moves the buffer out, so this is the last call on a writer.
    std::vector<uint8_t> take() { return std::move(b_); }

private:
    std::vector<uint8_t> b_;
};

// USB and UVC codes.
constexpr uint8_t kDtDevice = 0x01, kDtConfig = 0x02, kDtString = 0x03, kDtInterface = 0x04,
                  kDtEndpoint = 0x05, kDtIad = 0x0B, kCsInterface = 0x24;
constexpr uint8_t kClassVideo = 0x0E, kScControl = 0x01, kScStreaming = 0x02, kScCollection = 0x03;
constexpr uint8_t kVcHeader = 0x01, kVcInputTerminal = 0x02, kVcOutputTerminal = 0x03,
                  kVcProcessingUnit = 0x05, kVcExtensionUnit = 0x06;
constexpr uint8_t kVsInputHeader = 0x01, kVsFormatUncompressed = 0x04, kVsFrameUncompressed = 0x05,
                  kVsFormatMjpeg = 0x06, kVsFrameMjpeg = 0x07;
constexpr uint16_t kIttCamera = 0x0201, kTtStreaming = 0x0101;
constexpr uint8_t kIsochronousAsynchronous = 0x05;  // bmAttributes: transfer type 1, sync type 1
constexpr uint32_t kMicroframesPerSecond = 8000;

// wMaxPacketSize fields of the isochronous alternate settings: 128, 512 and 1024 bytes, then
// two and three transactions of 1024 a microframe.
const std::vector<uint16_t> kIsochronousPacketSizes = {0x0080, 0x0200, 0x0400, 0x0C00, 0x1400};

// Extension unit codes, one per unit: the firmware's own, opaque to the host.
const uint8_t kUnitGuid[2][16] = {
    {0x5a, 0x45, 0x4c, 0x4b, 0x4f, 0x52, 0x41, 0x03, 0x8f, 0x31, 0x4a, 0x6c, 0x9d, 0x11, 0x03, 0x03},
    {0x5a, 0x45, 0x4c, 0x4b, 0x4f, 0x52, 0x41, 0x04, 0x8f, 0x31, 0x4a, 0x6c, 0x9d, 0x11, 0x04, 0x04},
};
const uint8_t kGuidYuy2[16] = {'Y',  'U',  'Y',  '2',  0x00, 0x00, 0x10, 0x00,
                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// gadgetfs serves GET_DESCRIPTOR from a 256-byte buffer, so the whole configuration must fit
// in 256 bytes: room for one format with two sizes beside the control interface.
const std::vector<Stream_Format> kFormats = {
    {Pixel::Mjpeg, {{928, 400}, {640, 480}}},
};

// Reads hexadecimal text with or without a 0x prefix, so "1a2b" gives 0x1A2B. Text that does not
// start with a hex number gives 0.
uint16_t hex16(const std::string& text) { return static_cast<uint16_t>(strtoul(text.c_str(), nullptr, 16)); }

void video_control(Bytes& d, const vcam::Camera_Model& model) {
    // Standard interface: no status endpoint, the host polls nothing.
    d.u8(9).u8(kDtInterface).u8(kControlInterface).u8(0).u8(0).u8(kClassVideo).u8(kScControl).u8(0).u8(0);
    size_t header = d.size();
    d.u8(13)
        .u8(kCsInterface)
        .u8(kVcHeader)
        .u16(kUvcVersion)
        .u16(0)
        .u32(48000000)
        .u8(1)
        .u8(kStreamingInterface);
    // Camera terminal and processing unit: the model's standard controls on each.
    const uint32_t ct_controls = vcam::standard_control_bits(kCameraTerminal);
    d.u8(18).u8(kCsInterface).u8(kVcInputTerminal).u8(kCameraTerminal).u16(kIttCamera).u8(0).u8(0);
    d.u16(0).u16(0).u16(0).u8(3).u16(ct_controls).u8(static_cast<uint8_t>(ct_controls >> 16));
    d.u8(12).u8(kCsInterface).u8(kVcProcessingUnit).u8(kProcessingUnit).u8(kCameraTerminal).u16(0);
    d.u8(2).u16(vcam::standard_control_bits(kProcessingUnit)).u8(0).u8(0);
    uint8_t source = kProcessingUnit;
    for (size_t i = 0; i < sizeof(kExtensionUnits); ++i) {
        uint8_t unit = kExtensionUnits[i];
        std::vector<uint8_t> controls = extension_unit_controls(model, unit);
        uint8_t count = 0;
        for (uint8_t byte : controls)
            for (int bit = 0; bit < 8; ++bit) count += (byte >> bit) & 1;
        d.u8(25 + controls.size()).u8(kCsInterface).u8(kVcExtensionUnit).u8(unit);
        for (uint8_t g : kUnitGuid[i]) d.u8(g);
        d.u8(count).u8(1).u8(source).u8(controls.size()).raw(controls).u8(0);
        source = unit;
    }
    d.u8(9)
        .u8(kCsInterface)
        .u8(kVcOutputTerminal)
        .u8(kOutputTerminal)
        .u16(kTtStreaming)
        .u8(0)
        .u8(source)
        .u8(0);
    d.put16(header + 5, static_cast<uint32_t>(d.size() - header));
}

// The length of 30 holds for exactly one discrete frame interval; each further one would add 4
// bytes. The bit rate uses whole frames: 10000000 / 333333 is 30, so 928x400 gives 742400 * 8 * 30
// = 178176000 bits a second, within 32 bits.
void frame(Bytes& d, uint8_t subtype, uint8_t index, Pixel pixel, Frame_Size size) {
    uint32_t bytes = max_frame_bytes(pixel, size);
    uint32_t bits_per_second = bytes * 8u * (10000000u / kFrameInterval);
    d.u8(30).u8(kCsInterface).u8(subtype).u8(index).u8(0).u16(size.width).u16(size.height);
    d.u32(bits_per_second).u32(bits_per_second).u32(bytes).u32(kFrameInterval).u8(1).u32(kFrameInterval);
}

void streaming_interface(Bytes& d, uint8_t alternate, uint8_t endpoints) {
    d.u8(9)
        .u8(kDtInterface)
        .u8(kStreamingInterface)
        .u8(alternate)
        .u8(endpoints)
        .u8(kClassVideo)
        .u8(kScStreaming);
    d.u8(0).u8(0);
}

void video_streaming(Bytes& d, uint16_t packet_size, Stream_Transfer transfer) {
    const bool isochronous = transfer == Stream_Transfer::Isochronous;
    streaming_interface(d, 0, isochronous ? 0 : 1);
    size_t header = d.size();
    const auto& formats = stream_formats();
    d.u8(13 + formats.size()).u8(kCsInterface).u8(kVsInputHeader).u8(formats.size()).u16(0);
    d.u8(kStreamEndpoint).u8(0).u8(kOutputTerminal).u8(0).u8(0).u8(0).u8(1);
    for (size_t i = 0; i < formats.size(); ++i) d.u8(0);
    for (size_t f = 0; f < formats.size(); ++f) {
        const Stream_Format& format = formats[f];
        uint8_t index = static_cast<uint8_t>(f + 1);
        uint8_t count = static_cast<uint8_t>(format.sizes.size());
        if (format.pixel == Pixel::Mjpeg) {
            d.u8(11)
                .u8(kCsInterface)
                .u8(kVsFormatMjpeg)
                .u8(index)
                .u8(count)
                .u8(1)
                .u8(1)
                .u8(0)
                .u8(0)
                .u8(0)
                .u8(0);
        } else {
            d.u8(27).u8(kCsInterface).u8(kVsFormatUncompressed).u8(index).u8(count);
            for (uint8_t g : kGuidYuy2) d.u8(g);
            d.u8(16).u8(1).u8(0).u8(0).u8(0).u8(0);
        }
        uint8_t subtype = format.pixel == Pixel::Mjpeg ? kVsFrameMjpeg : kVsFrameUncompressed;
        for (size_t s = 0; s < format.sizes.size(); ++s)
            frame(d, subtype, static_cast<uint8_t>(s + 1), format.pixel, format.sizes[s]);
        // No colour matching descriptor: it is optional, and the 256 bytes are spent.
    }
    d.put16(header + 4, static_cast<uint32_t>(d.size() - header));
    if (!isochronous) {
        d.raw(endpoint_descriptor(packet_size));
        return;
    }
    // Asynchronous isochronous endpoints, one packet (or a high-bandwidth burst) a microframe.
    const auto& sizes = isochronous_packet_sizes();
    for (size_t i = 0; i < sizes.size(); ++i) {
        streaming_interface(d, static_cast<uint8_t>(i + 1), 1);
        d.u8(7).u8(kDtEndpoint).u8(kStreamEndpoint).u8(kIsochronousAsynchronous).u16(sizes[i]).u8(1);
    }
}

}  // namespace

const std::vector<Stream_Format>& stream_formats() { return kFormats; }

// Both formats get the same bound, so the pixel argument is ignored. The cast comes first so that
// the product is computed unsigned in 32 bits.
uint32_t max_frame_bytes(Pixel, Frame_Size size) {
    // YUYV is two bytes a pixel; a JPEG of the test picture stays far below that.
    return static_cast<uint32_t>(size.width) * size.height * 2u;
}

const std::vector<uint16_t>& isochronous_packet_sizes() { return kIsochronousPacketSizes; }

uint32_t microframe_bytes(uint16_t max_packet_size) {
    return (max_packet_size & 0x07FFu) * (1u + ((max_packet_size >> 11) & 0x3u));
}

uint32_t isochronous_payload(Pixel pixel, Frame_Size size, uint32_t interval) {
    // Microframes in one frame interval (100 ns units), at least one.
    const uint64_t microframes =
        std::max<uint64_t>(1, uint64_t{interval} * kMicroframesPerSecond / 10000000u);
    const uint64_t needed = (max_frame_bytes(pixel, size) + microframes - 1) / microframes;
    uint32_t room = 0;
    for (uint16_t field : kIsochronousPacketSizes) {
        room = microframe_bytes(field);
        if (room >= needed) break;
    }
    return room;
}

// Asks the model about each possible selector and grows the bitmap only as far as the highest one
// answered. Selectors 1 and 10 give the two bytes 0x01, 0x02.
std::vector<uint8_t> extension_unit_controls(const vcam::Camera_Model& model, uint8_t unit) {
    auto& m = const_cast<vcam::Camera_Model&>(model);  // control() has no const form
    std::vector<uint8_t> bits;
    // An int counter, because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int selector = 1; selector <= 255; ++selector) {
        if (m.control(unit, static_cast<uint8_t>(selector)) == nullptr) continue;
        size_t byte = static_cast<size_t>(selector - 1) / 8;
        if (bits.size() <= byte) bits.resize(byte + 1, 0);
        bits[byte] |= static_cast<uint8_t>(1u << ((selector - 1) % 8));
    }
    // A unit without controls still gets one zero byte, so its announced control size is at least
    // 1.
    if (bits.empty()) bits.push_back(0);
    return bits;
}

std::vector<uint8_t> device_descriptor(const vcam::Camera_Model& model) {
    Bytes d;
    // Miscellaneous class with interface association: the video function spans two interfaces.
    d.u8(18).u8(kDtDevice).u16(0x0200).u8(0xEF).u8(0x02).u8(0x01).u8(64);
    d.u16(hex16(model.usb.vid)).u16(hex16(model.usb.pid)).u16(hex16(model.usb.bcd));
    // String indexes 1, 2 and 3 must match the cases in string_descriptor; the last byte is the
    // number of configurations.
    d.u8(1).u8(2).u8(3).u8(1);
    return d.take();
}

std::vector<uint8_t> configuration_descriptor(const vcam::Camera_Model& model, uint16_t packet_size,
                                              Stream_Transfer transfer) {
    Bytes d;
    d.u8(9).u8(kDtConfig).u16(0).u8(2).u8(1).u8(0).u8(0xC0).u8(250);
    d.u8(8).u8(kDtIad).u8(kControlInterface).u8(2).u8(kClassVideo).u8(kScCollection).u8(0).u8(0);
    video_control(d, model);
    video_streaming(d, packet_size, transfer);
    d.put16(2, static_cast<uint32_t>(d.size()));
    return d.take();
}

std::vector<uint8_t> endpoint_descriptor(uint16_t packet_size) {
    Bytes d;
    d.u8(7).u8(kDtEndpoint).u8(kStreamEndpoint).u8(0x02).u16(packet_size).u8(0);
    return d.take();
}

std::vector<uint8_t> string_descriptor(const vcam::Camera_Model& model, uint8_t index) {
    Bytes d;
    if (index == 0) {
        d.u8(4).u8(kDtString).u16(0x0409);
        return d.take();
    }
    const std::string* text = nullptr;
    switch (index) {
        case 1:
            text = &model.usb.manufacturer;
            break;
        case 2:
            text = &model.usb.product;
            break;
        case 3:
            text = &model.usb.serial;
            break;
        default:
            return {};
    }
    size_t chars = text->size() > 126 ? 126 : text->size();
    d.u8(2 + 2 * chars).u8(kDtString);
    for (size_t i = 0; i < chars; ++i) d.u16(static_cast<uint8_t>((*text)[i]));  // ASCII to UTF-16LE
    return d.take();
}

std::vector<uint8_t> sysfs_descriptors(const vcam::Camera_Model& model) {
    std::vector<uint8_t> all = device_descriptor(model);
    std::vector<uint8_t> configuration = configuration_descriptor(model, 512);
    all.insert(all.end(), configuration.begin(), configuration.end());
    return all;
}

}  // namespace vcam::usb
