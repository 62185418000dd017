#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# The install script an SWUpdate image carries (type "shellscript"): each phase goes to zelkora's
# installed script, with the script's data (the image's path, then the cameras) as its words.
exec /usr/libexec/zelkora/zelkora-swupdate-camera "$@"
