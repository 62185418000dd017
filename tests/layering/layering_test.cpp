// SPDX-License-Identifier: LicenseRef-zelkora
// Includes point one way, down the layers: base, transport, chips, enumeration, registry, API,
// capture, tool. The real tree is checked, and the check itself on small trees with one fault.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Layer_Check.h"

namespace fs = std::filesystem;

namespace {

// Runs check_layers over the real source tree and over throwaway trees, where a test writes files,
// asks for the fault lines and compares them whole, so wording, line number and order all count.
// Small_Tree owns the temporary directory: write() fills it and faults() checks what is there at
// that moment. Upward_Includes takes the same steps once per table row. The last test hands bare
// paths to layer_name and needs no files. joined() puts the faults one to a line for a failure
// message.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(Layering, NoIncludeOfTheTreeRunsUpward) {
    const zelkora_test::Layer_Report report = zelkora_test::check_layers(ZELKORA_SOURCE_DIR);
    // A check that read nothing would pass anything.
    EXPECT_GT(report.files, 100u);
    // Only includes that resolved to a file of the tree are counted, so system headers add
    // nothing. If the include pattern or the roots stopped matching, faults would be empty too;
    // this floor catches that.
    EXPECT_GT(report.includes, 250u);
    EXPECT_TRUE(report.faults.empty()) << joined(report.faults);
}

// A tree of a few files, gone with the test.
class Small_Tree : public testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/zelkora-layers-XXXXXX";
        // mkdtemp replaces the X's in place, so name must be a writable array. When it fails, the
        // ASSERT leaves SetUp and googletest skips the test body, so nothing is written below an
        // empty top_, which would mean the working directory.
        ASSERT_NE(mkdtemp(name), nullptr);
        top_ = name;
    }
    void TearDown() override { fs::remove_all(top_); }
    void write(const std::string& path, const std::string& text) {
        fs::create_directories((top_ / path).parent_path());
        std::ofstream(top_ / path) << text;
    }
    std::vector<std::string> faults() { return zelkora_test::check_layers(top_.string()).faults; }
    fs::path top_;
};

TEST_F(Small_Tree, AFakeUpwardIncludeFailsWithItsFileLineAndLayers) {
    write("include/camera_api/Camera_Api.h", "// the API\n");
    // The API include is the fourth line, as the comment and the blank line count too. <memory>
    // resolves to no file of this tree and is passed over.
    write("source/base/C_Handle.h", "// owners\n#include <memory>\n\n#include \"camera_api/Camera_Api.h\"\n");
    EXPECT_EQ(faults(),
              std::vector<std::string>{
                  "source/base/C_Handle.h:4: \"camera_api/Camera_Api.h\" runs upward: base includes api "
                  "(include/camera_api/Camera_Api.h)"});
}

TEST_F(Small_Tree, IncludesDownAndWithinALayerPass) {
    write("include/zelkora_export.h", "\n");
    write("include/Extension_Unit/ext_unit.h", "#include \"zelkora_export.h\"\n");
    write("include/Extension_Unit_Class/Serial_Flash.h", "#include \"Extension_Unit/ext_unit.h\"\n");
    write("source/Extension_Unit_Class/Flash_Size.h", "\n");
    write("source/Extension_Unit_Class/Flash_Size.cpp",
          "#include \"Flash_Size.h\"\n#include \"Extension_Unit_Class/Serial_Flash.h\"\n#include "
          "\"zelkora_config.h\"\n");
    write("source/base/C_Boundary.h", "\n");
    write("source/camera_api/Camera_Api.cpp",
          "#include \"base/C_Boundary.h\"\n#include \"Extension_Unit_Class/Serial_Flash.h\"\n");
    // The .. can be followed only because source/camera_api exists, through the file written just
    // above. The path found is normalised to source/base/C_Boundary.h, so the include counts as
    // base and not as api.
    write("capture/Zelkora_Capture.cpp", "#include \"camera_api/../base/C_Boundary.h\"\n");
    write("tools/zelkora/main.cpp", "#include \"Files.h\"\n#include \"camera_api/Camera_Api.cpp\"\n");
    write("tools/zelkora/Files.h", "\n");
    EXPECT_EQ(faults(), std::vector<std::string>{});
}

// Each case: a file in a lower layer including one of a higher layer; the fault it gives.
struct Upward_Case {
    const char* name;
    const char* lower;
    const char* lower_text;
    const char* higher;
    const char* fault;
};

class Upward_Includes : public Small_Tree, public testing::WithParamInterface<Upward_Case> {};

TEST_P(Upward_Includes, FailTheCheck) {
    const Upward_Case& c = GetParam();
    // The target must exist, though empty: an include that resolves to nothing is skipped and
    // would give no fault.
    write(c.higher, "\n");
    write(c.lower, c.lower_text);
    EXPECT_EQ(faults(), std::vector<std::string>{c.fault});
}

// HolderToRegistry stays within one folder name: the longer prefix, ending in
// Extension_Unit_Base_Class., puts the holder in transport while Extunit.h falls to registry. Its
// indented and spaced include must match as well. RegistryToApiBesideIt resolves only from the
// including file's own folder, and ApiToCapture only because capture is an include root.
const Upward_Case kUpwardCases[] = {
    {"FactoryToEnumeration", "source/Extension_Unit_Class/Protocol_Factory.cpp",
     "// the factory\n#include \"Linux_V4L2_Enum/Camera_Instance_Table.h\"\n",
     "source/Linux_V4L2_Enum/Camera_Instance_Table.h",
     "source/Extension_Unit_Class/Protocol_Factory.cpp:2: \"Linux_V4L2_Enum/Camera_Instance_Table.h\" runs "
     "upward: "
     "chips includes enumeration (source/Linux_V4L2_Enum/Camera_Instance_Table.h)"},
    {"PublicHeaderToApi", "include/Extension_Unit_Class/Firmware.h",
     "#include \"camera_api/Camera_Update.h\"\n", "include/camera_api/Camera_Update.h",
     "include/Extension_Unit_Class/Firmware.h:1: \"camera_api/Camera_Update.h\" runs upward: chips includes "
     "api "
     "(include/camera_api/Camera_Update.h)"},
    {"HolderToRegistry", "source/Extension_Unit_Integrate/Extension_Unit_Base_Class.cpp",
     "#include <cstring>\n  #  include \"Extension_Unit_Integrate/Extunit.h\"  // the registry\n",
     "include/Extension_Unit_Integrate/Extunit.h",
     "source/Extension_Unit_Integrate/Extension_Unit_Base_Class.cpp:2: "
     "\"Extension_Unit_Integrate/Extunit.h\" runs "
     "upward: transport includes registry (include/Extension_Unit_Integrate/Extunit.h)"},
    {"RegistryToApiBesideIt", "source/Extension_Unit_Integrate/Extunit.cpp",
     "#include \"../camera_api/Lock.h\"\n", "source/camera_api/Lock.h",
     "source/Extension_Unit_Integrate/Extunit.cpp:1: \"../camera_api/Lock.h\" runs upward: registry includes "
     "api "
     "(source/camera_api/Lock.h)"},
    {"AngleBracketsToApi", "source/Extension_Unit_Class/Chip_Download.h",
     "#include <cstdint>\n#include <camera_api/Camera_Update.h>\n", "include/camera_api/Camera_Update.h",
     "source/Extension_Unit_Class/Chip_Download.h:2: <camera_api/Camera_Update.h> runs upward: chips "
     "includes api "
     "(include/camera_api/Camera_Update.h)"},
    {"TransportToChips", "include/Extension_Unit/ext_unit.h",
     "#include \"Extension_Unit_Class/Serial_Flash.h\"\n", "include/Extension_Unit_Class/Serial_Flash.h",
     "include/Extension_Unit/ext_unit.h:1: \"Extension_Unit_Class/Serial_Flash.h\" runs upward: transport "
     "includes "
     "chips (include/Extension_Unit_Class/Serial_Flash.h)"},
    {"ApiToCapture", "source/camera_api/Camera_Api.cpp", "#include \"Zelkora_Capture.h\"\n",
     "capture/Zelkora_Capture.h",
     "source/camera_api/Camera_Api.cpp:1: \"Zelkora_Capture.h\" runs upward: api includes capture "
     "(capture/Zelkora_Capture.h)"},
    {"CaptureToTool", "capture/demo_main.cpp", "#include \"../tools/zelkora/Output.h\"\n",
     "tools/zelkora/Output.h",
     "capture/demo_main.cpp:1: \"../tools/zelkora/Output.h\" runs upward: capture includes tool "
     "(tools/zelkora/Output.h)"},
};

// The row's name ends the test's name, as in Layering/Upward_Includes.FailTheCheck/ApiToCapture,
// so it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layering, Upward_Includes, testing::ValuesIn(kUpwardCases),
                         [](const testing::TestParamInfo<Upward_Case>& info) { return info.param.name; });

TEST_F(Small_Tree, AFileOfNoLayerFails) {
    write("source/Extension_Unit/ext_unit.cpp", "\n");
    // The include names a file that exists, yet one fault is wanted: after reporting a file of no
    // layer, the check moves on without reading its includes.
    write("source/Video_Helpers/helper.cpp", "#include \"Extension_Unit/ext_unit.cpp\"\n");
    EXPECT_EQ(faults(),
              std::vector<std::string>{"source/Video_Helpers/helper.cpp: no layer holds this file (its "
                                       "folder belongs in the layer table)"});
}

TEST(Layering, FilesFallInTheirLayers) {
    const std::pair<const char*, const char*> cases[] = {
        {"include/zelkora_export.h", "base"},
        {"source/base/Unique_Fd.h", "base"},
        {"source/Extension_Unit/ext_unit.cpp", "transport"},
        {"include/Extension_Unit_Integrate/Extension_Unit_Base_Class.h", "transport"},
        {"source/Extension_Unit_Class/Protocol_Factory.cpp", "chips"},
        {"source/Linux_V4L2_Enum/Camera_Lock_Table.cpp", "enumeration"},
        {"include/Extension_Unit_Integrate/Extunit.h", "registry"},
        {"include/camera_api/Camera_Lock.h", "api"},
        {"capture/Zelkora_Capture.cpp", "capture"},
        {"tools/zelkora/main.cpp", "tool"},
        {"source/Extension_Units/x.cpp", ""},
        {"virtual_camera/driver/World.cpp", ""},
    };
    // The layer comes from the path text alone. Extension_Units/x.cpp shows why the prefixes end
    // in a slash: a bare Extension_Unit would match it and give transport.
    for (const auto& [path, layer] : cases) EXPECT_EQ(zelkora_test::layer_name(path), layer) << path;
}

}  // namespace
