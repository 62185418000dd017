// SPDX-License-Identifier: LicenseRef-zelkora
// The four ways of Camera_Updata by camera model: what reaches the camera before the download,
// the restarts, the search for the restarted camera by its USB location, and what is left open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "Faults.h"
#include "Firmware_Fixture.h"
#include "Process_Resources.h"
#include "camera_api/Camera_Update.h"

namespace {

using zelkora_test::chip_byte_image;
using zelkora_test::Firmware_Test;
using zelkora_test::progress_lines;
using zelkora_test::R;
using zelkora_test::Register_Access;
using zelkora_test::register_accesses;
using zelkora_test::signature_image;
using zelkora_test::W;

enum class Way { Direct, Restart_Same_Handle, Restart_With_Search, Rom_Code_With_Search };

struct Way_Case {
    const char* chip;
    const char* model;
    Way way;
    uint8_t unit;
    std::vector<uint8_t> image;
};

void PrintTo(const Way_Case& c, std::ostream* os) { *os << c.chip; }

std::vector<Way_Case> way_cases() {
    return {
        {"SPCA2281", "KRV_3M_1", Way::Direct, 3, chip_byte_image(0x16, 0x10000)},
        {"SPCA2282", "KROV_1080p_3D", Way::Restart_Same_Handle, 4, signature_image(0x34001)},
        {"SPCA2650", "KROV_56_2", Way::Restart_With_Search, 4, signature_image(0x34001)},
        {"SPCA2620", "KRV_8M_1", Way::Rom_Code_With_Search, 4, chip_byte_image(0x26, 0x10000)},
        {"SPCA2085", "KRV_1080P_1", Way::Rom_Code_With_Search, 4, chip_byte_image(0x17, 0x10000)},
        {"SPCA2092", "KRV_1080P_2", Way::Rom_Code_With_Search, 4, chip_byte_image(0x17, 0x10000)},
    };
}

// The events of camera 0 up to (not including) the first erase request of the download.
std::vector<vcam::Event> before_erase(const std::vector<vcam::Event>& events) {
    std::vector<vcam::Event> out;
    for (const auto& e : events) {
        if (e.kind == vcam::Event_Kind::Xu_Query && e.selector == 0x0D) break;
        out.push_back(e);
    }
    return out;
}

size_t index_of(const std::vector<vcam::Event>& events, vcam::Event_Kind kind, size_t from = 0) {
    for (size_t i = from; i < events.size(); ++i)
        if (events[i].kind == kind) return i;
    return events.size();
}

class Update_Way_Test : public Firmware_Test, public ::testing::WithParamInterface<Way_Case> {};

TEST_P(Update_Way_Test, BringsTheCameraToItsDownloadAndUpdatesIt) {
    Way_Case c = GetParam();
    vcam::Camera_Model& model = add_flashed_camera({{"chip", c.chip}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    ASSERT_STREQ(This_is(p->p_device), c.model);

    float progress = 0.0f;
    auto [result, err] = update(p, c.image, &progress);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(progress, 100.0f);
    std::vector<uint8_t> window(c.image.size() > 0x10000 ? 0x40000 : 0x10000, 0);
    std::copy(c.image.begin(), c.image.end(), window.begin());
    EXPECT_EQ(flash(0, 0, static_cast<uint32_t>(window.size())), window);

    const std::vector<vcam::Event> events = world().log().events();
    const std::vector<vcam::Event> head = before_erase(events);
    std::vector<Register_Access> accesses = register_accesses(head, c.unit);
    const size_t unplug = index_of(head, vcam::Event_Kind::Unplug);
    switch (c.way) {
        case Way::Direct:
            // Nothing before the download's own requests: no restart, no register access
            // besides those of the download's flash preparation, no pause of a second.
            EXPECT_EQ(unplug, head.size());
            EXPECT_TRUE(std::none_of(accesses.begin(), accesses.end(), [](const Register_Access& a) {
                return a.addr == 0x20D8 || a.addr == 0x2034;
            }));
            EXPECT_EQ(one_second_pauses(), 0u);
            EXPECT_EQ(model.restarts, 1);
            break;
        case Way::Restart_Same_Handle:
            ASSERT_FALSE(accesses.empty());
            EXPECT_EQ(accesses.front(), W(0x20D8, 0x5A));
            EXPECT_EQ(unplug, head.size());  // the loader takes over on the same file
            EXPECT_EQ(index_of(events, vcam::Event_Kind::Open), events.size());
            EXPECT_EQ(one_second_pauses(), 1u);
            EXPECT_EQ(model.restarts, 1);
            break;
        case Way::Restart_With_Search: {
            ASSERT_GE(accesses.size(), 2u);
            EXPECT_EQ(accesses[0], R(0x2310));
            EXPECT_EQ(accesses[1], W(0x20D8, 0x5A));
            ASSERT_LT(unplug, head.size());
            // Restart, a second's pause, the camera back, then the search opens its node.
            const size_t pause = index_of(head, vcam::Event_Kind::Pause, unplug);
            ASSERT_LT(pause, head.size());
            EXPECT_EQ(head[pause].pause_ns, 1000000000u);
            EXPECT_LT(index_of(head, vcam::Event_Kind::Replug, unplug),
                      index_of(head, vcam::Event_Kind::Open, unplug));
            EXPECT_EQ(one_second_pauses(), 1u);
            EXPECT_EQ(model.restarts, 2);
            break;
        }
        case Way::Rom_Code_With_Search: {
            // The stored start is cleared, the chip restarted, and a second later the search.
            std::vector<vcam::Event> block;
            for (const auto& e : head)
                if (e.kind == vcam::Event_Kind::Xu_Query && e.selector == 0x16 && e.query == UVC_SET_CUR)
                    block.push_back(e);
            ASSERT_EQ(block.size(), 1u);
            std::vector<uint8_t> blank(64, 0xFF);
            blank[0] = blank[1] = 0x00;
            EXPECT_EQ(block[0].data, blank);
            ASSERT_LT(unplug, head.size());
            // The restart write's own entry follows the camera's leaving (logged once answered).
            const std::vector<vcam::Event> until_restart(head.begin(), head.begin() + unplug + 2);
            EXPECT_EQ(register_accesses(until_restart, c.unit).back(), W(0x2034, 0x01));
            EXPECT_EQ(one_second_pauses(), 1u);
            EXPECT_EQ(model.restarts, 2);
            break;
        }
    }
}

TEST_P(Update_Way_Test, KeepsNoDescriptorOpen) {
    Way_Case c = GetParam();
    add_flashed_camera({{"chip", c.chip}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    const int before = zelkora_test::open_descriptor_count();
    EXPECT_EQ(update(p, c.image).result, 0);
    // Once the camera is back and counted, the registry's own descriptor of it is the only
    // one, as before the update (the restarted camera's replaces the old one's).
    wait_for_restart();
    int count = 0;
    Camera_Count(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(zelkora_test::open_descriptor_count(), before);
}

INSTANTIATE_TEST_SUITE_P(Models, Update_Way_Test, ::testing::ValuesIn(way_cases()),
                         [](const auto& info) { return std::string(info.param.chip); });

TEST_F(Firmware_Test, RomCodeWayFindsACameraThatReturnsLate) {
    add_flashed_camera({{"chip", "SPCA2620"}, {"restart_delay_ms", 5500}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> image = chip_byte_image(0x26, 0x10000);
    EXPECT_EQ(update(p, image).result, 0);
    // 1 s after Set_Rom_Code, then five passes that do not find it; the sixth does.
    EXPECT_EQ(one_second_pauses(), 6u);
    EXPECT_EQ(flash(0, 0, 0x10000), image);
}

TEST_F(Firmware_Test, RomCodeWayGivesUpAfterTwentyPasses) {
    vcam::Camera_Model& model = add_flashed_camera({{"chip", "SPCA2620"}, {"never_returns", true}});
    const std::vector<uint8_t> old = model.flash->content();
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> image = chip_byte_image(0x26, 0x10000);
    float progress = 42.0f;
    const uint64_t start = world().clock().now_ns();
    auto [result, err] = update(p, image, &progress);
    EXPECT_EQ(result, -6);
    EXPECT_EQ(one_second_pauses(), 21u);
    EXPECT_GE(world().clock().now_ns() - start, 21000000000ull);
    EXPECT_EQ(progress, 42.0f);
    EXPECT_TRUE(progress_lines(err).empty());
    // What Set_Rom_Code changed: the start no longer reads as firmware; nothing else.
    std::vector<uint8_t> expected = old;
    expected[0] = expected[1] = 0x00;
    EXPECT_EQ(model.flash->content(), expected);
    EXPECT_EQ(model.restarts, 1);
}

TEST_F(Firmware_Test, RomCodeFailureIsReturnedWithoutSearch) {
    vcam::Camera_Model& model = add_flashed_camera({{"chip", "SPCA2085"}});
    const std::vector<uint8_t> old = model.flash->content();
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    zelkora_test::fail(EPIPE, 4, 0x16, UVC_SET_CUR, 1, 0, 0);
    std::vector<uint8_t> image = chip_byte_image(0x17, 0x10000);
    EXPECT_EQ(update(p, image).result, -3);
    EXPECT_EQ(one_second_pauses(), 0u);
    EXPECT_EQ(model.restarts, 0);
    EXPECT_EQ(model.flash->content(), old);
    EXPECT_EQ(index_of(world().log().events(), vcam::Event_Kind::Open), world().log().events().size());
}

TEST_F(Firmware_Test, RomLoaderIsWhatTheSearchFinds) {
    add_flashed_camera({{"chip", "SPCA2620"}, {"usb", {{"product", "Front Camera"}, {"bcd", "0102"}}}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> image = chip_byte_image(0x26, 0x8000);
    ASSERT_EQ(update(p, image).result, 0);
    // The registry is the search's: it found the camera in its ROM loader.
    info_camera_String strings;
    ASSERT_EQ(Camera_Get_Camera_String(0, &strings), 0);
    EXPECT_STREQ(strings.iProduct, "ROM Loader");
    // Back from the download's restart, it runs the new firmware again.
    wait_for_restart();
    int count = 0;
    Camera_Count(&count);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(Camera_Get_Camera_String(0, &strings), 0);
    EXPECT_STREQ(strings.iProduct, "Front Camera");
    Point again(Camera_Device_Point_Init(0));
    info_camera_os info;
    Camera_Get_information_Api(again.get(), &info);
    EXPECT_EQ(info.bcdDevice, 102);
}

TEST_F(Firmware_Test, SearchTakesTheCameraAtTheSameLocationAmongOthers) {
    add_flashed_camera(camera("SPCA2620", "/dev/video0", 1, 4, "1"));
    add_flashed_camera(camera("SPCA2620", "/dev/video1", 1, 9, "2"));
    const std::vector<uint8_t> other = world().camera(0).flash->content();
    // The handle of the camera at port 2, whatever its index.
    pDevice_Point p = nullptr;
    for (int index = 0; index < 2 && p == nullptr; ++index) {
        p = point(index);
        ASSERT_NE(p, nullptr);
        info_camera_os info;
        Camera_Get_information_Api(p, &info);
        if (std::string(info.device) != "/dev/video1") p = nullptr;
    }
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> image = chip_byte_image(0x26, 0x10000);
    EXPECT_EQ(update(p, image).result, 0);
    EXPECT_EQ(flash(1, 0, 0x10000), image);
    EXPECT_EQ(world().camera(0).flash->content(), other);
    EXPECT_EQ(world().camera(0).restarts, 0);
    for (const auto& e : world().log().xu_queries(0)) EXPECT_NE(e.selector, 0x0D);
}

}  // namespace
