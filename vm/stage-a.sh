# SPDX-License-Identifier: LicenseRef-zelkora
# Stage A guest script (sourced by the guest init): the capture face and the demo against two
# instances of the vivid test driver.
check load_vivid modprobe vivid n_devs=2 node_types=0x1,0x1
export ZELKORA_DEMO=/zelkora/bin/zelkora-demo
check capture_vivid gtest 720 capture_vivid_test
