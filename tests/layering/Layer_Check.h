// SPDX-License-Identifier: LicenseRef-zelkora
// The layering check: every project include under the checked folders of a tree, and each one
// that runs from a layer up to a higher one.
#ifndef ZELKORA_TEST_LAYER_CHECK_H
#define ZELKORA_TEST_LAYER_CHECK_H

#include <cstddef>
#include <string>
#include <vector>

namespace zelkora_test {

struct Layer_Report {
    size_t files = 0;     // files read
    size_t includes = 0;  // includes that name a file of the tree
    // One line per fault: "FILE:LINE: ..." for an include running upward, "FILE: ..." for a
    // file no layer holds. Paths relative to the tree's top, in path order.
    std::vector<std::string> faults;
};

// The layer of a path relative to the tree's top; -1 for none.
int layer_of(const std::string& path);
// Its name; empty for none.
std::string layer_name(const std::string& path);

Layer_Report check_layers(const std::string& top);

}  // namespace zelkora_test

#endif
