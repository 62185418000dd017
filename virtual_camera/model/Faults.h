// SPDX-License-Identifier: LicenseRef-zelkora
// Fault injection: errno answers for chosen extension-unit queries.
#pragma once

#include <cstdint>
#include <vector>

namespace vcam {

// A rule matches a query by camera, unit, selector and request code (-1 = any). The first
// `skip` matching queries pass; the next `count` fail with `error` (count -1: all of them).
struct Fault {
    int error = 0;
    int count = 1;
    int camera = -1;
    int unit = -1;
    int selector = -1;
    int query = -1;
    int skip = 0;
};

class Fault_Injector {
public:
    void add(const Fault& fault) { faults_.push_back(fault); }
    void clear() { faults_.clear(); }
    // The errno to answer for this query, 0 when it passes. Consumes the matching rule.
    int check(int camera, uint8_t unit, uint8_t selector, uint8_t query);

private:
    std::vector<Fault> faults_;
};

}  // namespace vcam
