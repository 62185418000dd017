# SPDX-License-Identifier: LicenseRef-zelkora
# Stage B with the gadget cameras streaming over their bulk endpoint instead: the same checks,
# the path uvcvideo takes for a camera whose streaming interface has one setting only.
ZELKORA_GADGET_STREAM=bulk
. /zelkora/stage-b.sh
