// SPDX-License-Identifier: LicenseRef-zelkora
// The layers of the tree, lowest first, and the paths each one holds: the one table the layering
// check reads. A file may include its own layer and the layers below it, never one above.
#ifndef ZELKORA_TEST_LAYER_TABLE_H
#define ZELKORA_TEST_LAYER_TABLE_H

#include <initializer_list>

namespace zelkora_test {

struct Layer {
    const char* name;
    // Path prefixes, relative to source/ and include/ (a public header belongs where the source
    // it mirrors does) or to the top of the tree. The longest prefix that fits a file decides.
    std::initializer_list<const char*> paths;
};

inline constexpr Layer kLayers[] = {
    {"base", {"base/", "zelkora_export.h"}},
    // The extension-unit holder lives beside the registry but is the pair of transport channels
    // every chip protocol talks through.
    {"transport", {"Extension_Unit/", "Extension_Unit_Integrate/Extension_Unit_Base_Class."}},
    {"chips", {"Extension_Unit_Class/"}},
    {"enumeration", {"Linux_V4L2_Enum/"}},
    {"registry", {"Extension_Unit_Integrate/"}},
    {"api", {"camera_api/"}},
    {"capture", {"capture/"}},
    {"tool", {"tools/"}},
};

// The folders whose files are checked, and where an include that is not beside its file is
// looked for (the include paths the library and the tool build with).
inline constexpr const char* kCheckedFolders[] = {"source", "include", "capture", "tools"};
inline constexpr const char* kIncludeRoots[] = {"include", "source", "capture"};

}  // namespace zelkora_test

#endif
