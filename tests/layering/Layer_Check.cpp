// SPDX-License-Identifier: LicenseRef-zelkora
// The layering check over a tree: reads each #include "..." line, finds the file it names as
// the compiler would, and compares the two files' layers.
#include "Layer_Check.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "Layer_Table.h"

namespace fs = std::filesystem;

namespace zelkora_test {

namespace {

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A public header stands where the source it mirrors does.
std::string without_mirror(const std::string& path) {
    for (const char* top : {"source/", "include/"})
        if (starts_with(path, top)) return path.substr(std::strlen(top));
    return path;
}

bool is_code(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension == ".h" || extension == ".hpp" || extension == ".c" || extension == ".cpp" ||
           extension == ".cc";
}

// The file `named` of an include in `file` (both relative to the tree's top): beside the file
// first (a quoted name only), then in the include roots; empty when the tree has none (a system or generated
// header).
std::string resolve(const fs::path& top, const std::string& file, const std::string& named, bool quoted) {
    std::vector<fs::path> candidates;
    if (quoted) candidates.push_back(fs::path(file).parent_path() / named);
    for (const char* root : kIncludeRoots) candidates.push_back(fs::path(root) / named);
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        if (fs::is_regular_file(top / candidate, error)) return candidate.lexically_normal().generic_string();
    }
    return std::string();
}

std::vector<std::string> code_files(const fs::path& top) {
    std::vector<std::string> files;
    for (const char* folder : kCheckedFolders) {
        std::error_code error;
        if (!fs::is_directory(top / folder, error)) continue;
        for (fs::recursive_directory_iterator it(top / folder, error), end; !error && it != end;
             it.increment(error))
            if (it->is_regular_file() && is_code(it->path()))
                files.push_back(it->path().lexically_relative(top).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int layer_of(const std::string& path) {
    const std::string key = without_mirror(path);
    int layer = -1;
    size_t longest = 0;
    for (int i = 0; i < static_cast<int>(std::size(kLayers)); ++i)
        for (const char* prefix : kLayers[i].paths)
            if (std::strlen(prefix) > longest && starts_with(key, prefix)) {
                longest = std::strlen(prefix);
                layer = i;
            }
    return layer;
}

std::string layer_name(const std::string& path) {
    const int layer = layer_of(path);
    return layer < 0 ? std::string() : kLayers[layer].name;
}

Layer_Report check_layers(const std::string& top_text) {
    const fs::path top(top_text);
    // Quoted, or in angle brackets: a project header named that way is found in the include roots.
    static const std::regex kInclude(R"(^\s*#\s*include\s*(["<])([^">]+)[">])");
    Layer_Report report;
    for (const std::string& file : code_files(top)) {
        ++report.files;
        const int from = layer_of(file);
        if (from < 0) {
            report.faults.push_back(file +
                                    ": no layer holds this file (its folder belongs in the layer table)");
            continue;
        }
        std::ifstream in(top / file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (!std::regex_search(line, match, kInclude)) continue;
            const bool quoted = match[1] == "\"";
            const std::string named = match[2];
            const std::string target = resolve(top, file, named, quoted);
            if (target.empty()) continue;
            ++report.includes;
            const int to = layer_of(target);
            if (to <= from) continue;
            const std::string as_written = quoted ? "\"" + named + "\"" : "<" + named + ">";
            report.faults.push_back(file + ":" + std::to_string(number) + ": " + as_written +
                                    " runs upward: " + kLayers[from].name + " includes " + kLayers[to].name +
                                    " (" + target + ")");
        }
    }
    return report;
}

}  // namespace zelkora_test
