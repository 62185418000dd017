// SPDX-License-Identifier: LicenseRef-zelkora
// Fault injection rules.
#include "model/Faults.h"

namespace vcam {

static bool matches(int rule, int value) { return rule < 0 || rule == value; }

int Fault_Injector::check(int camera, uint8_t unit, uint8_t selector, uint8_t query) {
    for (auto& f : faults_) {
        // A used-up rule stays in the list but no longer answers; a count of -1 never gets here.
        if (f.count == 0) continue;
        if (!matches(f.camera, camera) || !matches(f.unit, unit) || !matches(f.selector, selector) ||
            !matches(f.query, query))
            continue;
        // A skipped query can still fail by a later rule. With skip 2 and count 1, the third match
        // fails.
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        if (f.count > 0) --f.count;
        return f.error;
    }
    return 0;
}

}  // namespace vcam
