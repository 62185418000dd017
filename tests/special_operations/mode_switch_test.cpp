// SPDX-License-Identifier: LicenseRef-zelkora
// Self-development mode: the switches, their temporary file, the gate they open and close, and
// the sequence camera initialisation runs.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Faults.h"
#include "Special_Operations_Fixture.h"

namespace {

using zelkora_test::calibration_address;
using zelkora_test::command_packet_index;
using zelkora_test::first_flash_frame_index;
using zelkora_test::flash_frame_requests;
using zelkora_test::kBlockA;
using zelkora_test::Special_Operations_Test;
namespace fs = std::filesystem;

// The two entries of the sequence: the public switch turns the mode on; camera initialisation
// runs it (as InZelkoraOpenCamKey) after opening /dev/video0 and never touches the mode.
struct Sequence_Case {
    // Becomes the suffix of the generated test name, so it has to be unique among the rows and use
    // letters, digits or underscores.
    const char* label;
    const char* name;  // the name its error line gives
    // Takes no argument, so each row fixes its own camera id. The tests hand it to printed(),
    // which pairs the returned status with the captured text.
    std::function<int32_t()> run;
    // Selects the OpenCamKey value expected once the sequence has got past its temporary file and
    // found a camera: 1 when true, 0xFF (mode off) when false.
    bool turns_mode_on;
};

// Both rows go through the same test bodies, and the rows differ just in the name on the error
// line and in the final mode. The lambdas touch no camera until a test calls run.
const Sequence_Case kSequences[] = {
    {"OpenCamKey", "ZelkoraOpenCamKey", [] { return ZelkoraOpenCamKey(); }, true},
    {"InitCamera", "InZelkoraOpenCamKey", [] { return ZelkoraInitCamera(0); }, false},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Sequence_Case. Without it a failing case would be shown as raw bytes.
void PrintTo(const Sequence_Case& c, std::ostream* os) { *os << c.label; }

class Sequence_Test : public Special_Operations_Test, public testing::WithParamInterface<Sequence_Case> {};

// The call answers 0 although nothing was found, so the printed text and the untouched 0xFF are
// what tell this outcome from success. Camera initialisation is not tried here because it needs
// /dev/video0 to open before it gets to the sequence.
TEST_F(Special_Operations_Test, OpenCamKeyWithoutAnyVideoNodeSaysNoCamera) {
    auto [result, out] = printed([] { return ZelkoraOpenCamKey(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "Cannot detect any zelkora camera!\nZelkoraOpenCamKey error \n");
    EXPECT_EQ(OpenCamKey, 0xFF);
    EXPECT_TRUE(calibration_files().empty());
}

// The foreign node lets camera initialisation open /dev/video0 and so reach the sequence, where
// the walk finds no camera. The second output line shows which entry ran: for InitCamera it is
// "InZelkoraOpenCamKey error ".
TEST_P(Sequence_Test, NodeThatIsNoCameraOfOursCountsAsNoCamera) {
    const Sequence_Case& c = GetParam();
    world().add_foreign_node("/dev/video0", vcam::Node_Kind::Querycap_Only);
    auto [result, out] = printed(c.run);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, std::string("Cannot detect any zelkora camera!\n") + c.name + " error \n");
    EXPECT_EQ(OpenCamKey, 0xFF);
    EXPECT_TRUE(calibration_files().empty());
}

TEST_P(Sequence_Test, SendsBlockAThenReadsTheCalibrationPieceAndLeavesNoFile) {
    const Sequence_Case& c = GetParam();
    vcam::Camera_Model& model = add_patterned_camera({{"chip", "SPCA2650"}});
    auto [result, out] = printed(c.run);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(OpenCamKey, c.turns_mode_on ? 1 : 0xFF);
    EXPECT_TRUE(calibration_files().empty());

    const std::vector<vcam::Event> events = world().log().events();
    // An index equal to events.size() means the block was not found, which is why the next check
    // asks for a smaller value.
    const size_t block = command_packet_index(events, kBlockA);
    ASSERT_LT(block, events.size()) << "command block A never reached the camera";
    EXPECT_LT(block, first_flash_frame_index(events)) << "block A goes before the piece is read";
    EXPECT_EQ(vcam::passageway_state(model)->last_command_block, kBlockA);
    // The piece's frames: addresses latched inside piece 46, data read back.
    std::vector<uint32_t> addresses;
    // The first four data bytes hold the address, lowest byte first: 00 E0 02 00 gives 0xE000 +
    // 0x20000 = 0x2E000. The size check has to come before the indexing. The uint32_t on the top
    // byte keeps a value of 0x80 or more from being shifted into the sign bit of an int.
    for (const auto& e : events)
        if (e.kind == vcam::Event_Kind::Xu_Query && e.selector == 0x0E && e.query == UVC_SET_CUR &&
            e.data.size() >= 4)
            addresses.push_back(e.data[0] | e.data[1] << 8 | e.data[2] << 16 | uint32_t{e.data[3]} << 24);
    // Without this check the range loop below would pass on an empty list and prove nothing about
    // the read.
    ASSERT_FALSE(addresses.empty());
    for (uint32_t a : addresses) {
        EXPECT_GE(a, calibration_address("SPCA2650"));
        EXPECT_LT(a, calibration_address("SPCA2650") + 4096);
    }
}

// The switch is not a toggle, and an already open mode is no error: the second call repeats the
// silent success and the value stays 1.
TEST_F(Special_Operations_Test, OpenCamKeyTwiceKeepsTheModeOn) {
    add_camera();
    ASSERT_EQ(printed([] { return ZelkoraOpenCamKey(); }).first, 0);
    ASSERT_EQ(OpenCamKey, 1);
    auto again = printed([] { return ZelkoraOpenCamKey(); });
    EXPECT_EQ(again.first, 0);
    EXPECT_EQ(again.second, "");
    EXPECT_EQ(OpenCamKey, 1);
}

// /dev/video0 is a video capture node of another device: camera 0 is that node, so the camera
// elsewhere is left alone and the walk still completes.
TEST_F(Special_Operations_Test, OpenCamKeyWithTheCameraAtAnotherNodeStillTurnsTheModeOn) {
    // The mode depends on a camera being found, not on a calibration piece being read: the switch
    // ends at 1 here with no flash frame in the whole log.
    world().add_foreign_node("/dev/video0", vcam::Node_Kind::Querycap_Only);
    add_camera({{"node", "/dev/video3"}});
    auto [result, out] = printed([] { return ZelkoraOpenCamKey(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(OpenCamKey, 1);
    EXPECT_EQ(flash_frame_requests(world().log().events()), 0u);
    EXPECT_TRUE(calibration_files().empty());
}

// No /dev/video0 at all (a camera that came back from a restart on other numbers): camera 0 is
// the first video capture node, and its calibration piece is read.
TEST_F(Special_Operations_Test, OpenCamKeyWithoutVideo0TakesTheFirstCaptureNode) {
    add_camera({{"node", "/dev/video3"}});
    auto [result, out] = printed([] { return ZelkoraOpenCamKey(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(OpenCamKey, 1);
    // The 0 is the position of the camera in the virtual world, not a node number; the single
    // camera has it although its node is /dev/video3.
    EXPECT_GT(flash_frame_requests(world().log().xu_queries(0)), 0u);
    EXPECT_TRUE(calibration_files().empty());
}

TEST_P(Sequence_Test, FailedCalibrationReadIsSilentAndLeavesNoFile) {
    const Sequence_Case& c = GetParam();
    add_camera();
    int n = 0;
    // Counting comes before the fault is set, so that the new camera is met and its chip
    // identified while its answers still work. The fault is then left to hit the calibration read
    // itself.
    Camera_Count(&n);
    // From here on each UVC_GET_CUR on selector 0x0F fails with EIO, so repeating the request
    // cannot rescue the read.
    zelkora_test::fail(EIO, 4, 0x0F, UVC_GET_CUR, zelkora_test::kEvery, 0, 0);
    auto [result, out] = printed(c.run);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "");
    // The public switch still sets 1 after the failed read, so a mode of 1 is no proof that the
    // piece was read.
    EXPECT_EQ(OpenCamKey, c.turns_mode_on ? 1 : 0xFF);
    EXPECT_TRUE(calibration_files().empty());
}

TEST_P(Sequence_Test, WithoutTemporaryFileDoesNothing) {
    const Sequence_Case& c = GetParam();
    add_camera();
    // A current directory that no longer exists: no temporary file can be made in it.
    fs::path gone = dir() / "gone";
    // The order matters: the directory is entered first and removed while it is current. Linux
    // permits this, and creating a file by relative name then fails.
    fs::create_directory(gone);
    fs::current_path(gone);
    fs::remove(gone);
    auto [result, out] = printed(c.run);
    // The valid directory is restored before the checks, so that a failing one cannot leave later
    // code that uses relative paths in the removed directory.
    fs::current_path(dir());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "");
    // Both rows expect 0xFF, the public switch included: the sequence stops before the mode is
    // set. Since the result is 0 and nothing is printed, OpenCamKey is the one sign a caller has
    // of this failure.
    EXPECT_EQ(OpenCamKey, 0xFF);
    // A counting call would have met a new camera and identified its chip.
    EXPECT_TRUE(xu().empty()) << "no camera is counted or addressed";
}

// The label lambda makes names that can be filtered, such as
// Entries/Sequence_Test.WithoutTemporaryFileDoesNothing/OpenCamKey.
INSTANTIATE_TEST_SUITE_P(Entries, Sequence_Test, testing::ValuesIn(kSequences),
                         [](const testing::TestParamInfo<Sequence_Case>& info) { return info.param.label; });

TEST_F(Special_Operations_Test, CloseCamKeyTurnsTheModeOffOnce) {
    add_camera();
    ASSERT_EQ(printed([] { return ZelkoraOpenCamKey(); }).first, 0);
    ASSERT_EQ(OpenCamKey, 1);
    // Opening the mode has filled the log. Clearing it here makes the last check of the test speak
    // for the two closing calls alone.
    world().log().clear();
    auto first = printed([] { return ZelkoraCloseCamKey(); });
    EXPECT_EQ(first.first, 0);
    EXPECT_EQ(first.second, "Turn off the autonomous development mode of the camera. \n");
    EXPECT_EQ(OpenCamKey, 0xFF);
    // The first close put the mode back to 0xFF, so this one meets the same refusal as a close
    // without any open, with -1 in place of 0.
    auto second = printed([] { return ZelkoraCloseCamKey(); });
    EXPECT_EQ(second.first, -1);
    EXPECT_EQ(second.second, "Please turn on the self-development mode first. \n");
    EXPECT_EQ(OpenCamKey, 0xFF);
    EXPECT_TRUE(world().log().events().empty()) << "closing sends nothing to the camera";
}

TEST_F(Special_Operations_Test, CloseCamKeyWithoutOpenRefuses) {
    auto r = printed([] { return ZelkoraCloseCamKey(); });
    EXPECT_EQ(r.first, -1);
    EXPECT_EQ(r.second, "Please turn on the self-development mode first. \n");
    EXPECT_EQ(OpenCamKey, 0xFF);
}

// The mode switched on for real closes the set-up operations and leaves the buffer, stream
// and frame operations working; switched off, set-up works again.
TEST_F(Special_Operations_Test, ModeOnClosesTheGateOfTheSetUpOperations) {
    add_camera();
    // Camera 0 is set up before the gate closes. Camera 1 stays uninitialised, so that a refused
    // ZelkoraInitCamera(1) can be checked through enable[1].
    add_camera();
    // The height comes first and the width second, as the text printed at the end of the test
    // shows: width[928] height[400].
    CamParam param{400, 928, 0};
    // Initialisation and parameters have to be done before the mode goes on, because both are
    // among the calls refused afterwards. The stream part below works on this set-up.
    ASSERT_EQ(printed([] { return ZelkoraInitCamera(0); }).first, 0);
    ASSERT_EQ(printed([&] { return ZelkoraSetCamParam(0, &param); }).first, 0);
    ASSERT_EQ(printed([] { return ZelkoraOpenCamKey(); }).first, 0);
    ASSERT_EQ(OpenCamKey, 1);

    const std::string refusal = "Currently in self-development mode, this feature is unavailable. \n";
    world().log().clear();
    CamParam got{};
    // The lambdas capture param and got by reference, so both have to outlive the loop. A further
    // gated operation can be covered by adding a row.
    const std::vector<std::pair<const char*, std::function<int32_t()>>> gated = {
        {"ZelkoraInitCamera", [] { return ZelkoraInitCamera(1); }},
        {"ZelkoraSetCamParam", [&] { return ZelkoraSetCamParam(0, &param); }},
        {"ZelkoraGetCamParam", [&] { return ZelkoraGetCamParam(0, &got); }},
        {"PrintCamCapabilities", [] { return PrintCamCapabilities(0); }},
    };
    for (const auto& [name, call] : gated) {
        auto r = printed(call);
        EXPECT_EQ(r.first, -1) << name;
        EXPECT_EQ(r.second, refusal) << name;
    }
    EXPECT_TRUE(world().log().events().empty()) << "a refused operation reaches no camera";
    EXPECT_EQ(gCamCtx.enable[1], 0xFF);

    uint8_t* data = nullptr;
    uint32_t index = 0, bytes = 0;
    // The calls follow the life of a stream: four buffers requested, stream started, frames taken
    // and given back, stream stopped, buffers released. Changing the order would test something
    // other than the gate.
    EXPECT_EQ(printed([] { return ZelkoraGetCamerbuffer(0, 4); }).first, 0);
    EXPECT_EQ(printed([] { return ZelkoraStreamStart(0); }).first, 0);
    EXPECT_EQ(printed([&] { return ZelkoraGetOneFrame(0, &data, &index, &bytes); }).first, 0);
    // The assertion stops the test before the null pointer could be read. The two bytes checked
    // below, FF D8, are the marker that starts a JPEG image.
    ASSERT_NE(data, nullptr);
    EXPECT_GT(bytes, 2u);
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[1], 0xD8);
    EXPECT_EQ(printed([&] { return ZelkoraReleaseOneFrame(0, index); }).first, 0);
    EXPECT_GE(printed([] { return ZelkoraGetAndReleaseframe(0); }).first, 0);
    EXPECT_EQ(printed([] { return ZelkoraStreamStop(0); }).first, 0);
    EXPECT_EQ(printed([] { return ZelkoraReleaseCamerBuffer(0); }).first, 0);

    ASSERT_EQ(printed([] { return ZelkoraCloseCamKey(); }).first, 0);
    // The parameters set before the mode went on are still reported, so neither the mode nor the
    // stopped stream has reset them.
    auto again = printed([&] { return ZelkoraGetCamParam(0, &got); });
    EXPECT_EQ(again.first, 0);
    EXPECT_EQ(again.second, "width[928] height[400] pixelformat[0]\n");
    EXPECT_EQ(got.width, 928u);
}

// Camera initialisation of either camera reads the calibration piece of /dev/video0, the demo
// program's camera.
TEST_F(Special_Operations_Test, InitialisingEitherCameraReadsThePieceOfVideo0) {
    add_patterned_camera(camera("SPCA2650", "/dev/video0", 1, 2, "1"), 11);
    add_patterned_camera(camera("SPCA2281", "/dev/video1", 1, 3, "2"), 12);
    // Camera 1 goes first, so the frames seen at /dev/video0 in that pass cannot come from
    // initialising camera 0. Clearing the log in each pass keeps the two proofs apart.
    for (int32_t id : {1, 0}) {
        world().log().clear();
        auto r = printed([id] { return ZelkoraInitCamera(id); });
        EXPECT_EQ(r.first, 0) << id;
        EXPECT_EQ(r.second, "") << id;
        EXPECT_EQ(gCamCtx.enable[id], 1);
        const auto of_video0 = xu_of(0);
        const auto of_video1 = xu_of(1);
        EXPECT_LT(command_packet_index(of_video0, kBlockA), of_video0.size()) << id;
        EXPECT_GT(flash_frame_requests(of_video0), 0u) << id;
        EXPECT_EQ(flash_frame_requests(of_video1), 0u) << id;
    }
    EXPECT_EQ(OpenCamKey, 0xFF);
    EXPECT_TRUE(calibration_files().empty());
}

// The demo's own scenario, as make demo runs it: the initialisation of the demo reads the
// calibration piece.
TEST_F(Special_Operations_Test, DemoScenarioInitialisationReadsTheCalibrationPiece) {
    ASSERT_TRUE(world().load_scenario_file(std::string(ZELKORA_SOURCE_DIR) + "/scenarios/demo.json"));
    ASSERT_EQ(world().camera_count(), 1u);
    vcam::Camera_Model& model = world().camera(0);
    ASSERT_EQ(model.chip, "SPCA2650");
    world().log().clear();
    EXPECT_EQ(printed([] { return ZelkoraInitSdkEnv(); }).first, 0);
    auto r = printed([] { return ZelkoraInitCamera(0); });
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.second, "");
    const auto events = xu_of(0);
    // The order is taken from this camera's own queries, and the count of 1 below adds that no
    // second command block was sent.
    EXPECT_LT(command_packet_index(events, kBlockA), first_flash_frame_index(events));
    EXPECT_EQ(vcam::passageway_state(model)->command_blocks, 1);
    EXPECT_GT(flash_frame_requests(events), 0u);
    EXPECT_TRUE(calibration_files().empty());
    EXPECT_EQ(OpenCamKey, 0xFF);
}

}  // namespace
