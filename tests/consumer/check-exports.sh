#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# Checks the dynamic symbols of libzelkora: the C API and every ZELKORA_API declaration of the
# public headers are exported, and nothing that the public headers do not declare is.
# Usage: check-exports.sh LIBRARY NM SOURCE_DIR
set -eu
lib=$1 nm=$2 source=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

headers=$(find "$source/include" -name '*.h' ! -name zelkora_export.h; ls "$source"/capture/Zelkora_*.h)
# shellcheck disable=SC2086
grep -h 'ZELKORA_API' $headers | grep -v '^[[:space:]]*\(#\|//\|/\*\|\*\)' > "$work/marked"
sed -n 's/^.*\(class\|struct\) ZELKORA_API \([A-Za-z_][A-Za-z0-9_]*\).*$/\2/p' "$work/marked" | sort -u > "$work/classes"
grep -v '\(class\|struct\) ZELKORA_API' "$work/marked" | sed 's/[([;].*$//; s/.*[^A-Za-z0-9_]\([A-Za-z_][A-Za-z0-9_]*\) *$/\1/' |
  sort -u > "$work/names"
[ -s "$work/classes" ] && [ -s "$work/names" ] || fail "no ZELKORA_API declarations found under $source"

"$nm" -D --defined-only "$lib" | awk '{ print $3 }' | sort -u > "$work/raw"
"$nm" -D --defined-only -C "$lib" | cut -d' ' -f3- | sort -u > "$work/demangled"
[ -s "$work/raw" ] || fail "$lib exports nothing"

# The C interface (C linkage, so exported under these exact names).
cat > "$work/c_api" <<'NAMES'
ZelkoraInitSdkEnv ZelkoraDeInitSdkEnv ZelkoraInitCamera ZelkoraDeInitCamera ZelkoraSetCamParam
ZelkoraGetCamParam PrintCamCapabilities ZelkoraGetCamerbuffer ZelkoraReleaseCamerBuffer
ZelkoraStreamStart ZelkoraStreamStop ZelkoraGetOneFrame ZelkoraReleaseOneFrame
ZelkoraGetAndReleaseframe ZelkoraOpenCamKey ZelkoraCloseCamKey gCamCtx usr_buf SdkEnvEnable OpenCamKey
Camera_Count Camera_Poll_Camera_Count Camera_Init Camera_UnInit Camera_Reset Camera_Device_Point_Init
Camera_Device_Point_UnInit Camera_Get_information_Api Camera_Get_Info_String_Api Camera_Get_Camera_String
Camera_Set_ISP_Reg_Api Camera_Get_ISP_Reg_Api Camera_Set_Sensor_Reg_Api Camera_Get_Sensor_Reg_Api
Camera_Flash_R_Api Camera_Flash_W_Api Camera_Get_ExID_Api Camera_Set_ExID_Api Camera_Input_GPIO_Init_Api
Camera_Output_GPIO_Init_Api Camera_Set_Output_GPIO_Api Camera_Get_Input_GPIO_Api Camera_Customer_Api
Camera_Updata FirmwareType FW_Support_Device
CreatCameraASS CameraASSSize GetCameraASSEXUnit GetCameraASSDeviceInfo GetCameraASSDeviceInit
GetCameraASSDeviceUNInit DelCameraASS Read_ISP_Register Write_ISP_Register Read_Sensor_Register
Write_Sensor_Register Read_ISP_Mem_Piece Write_ISP_Mem_Piece Set_Rom_Code Download_Firmware reset Read_Exid
Write_Exid Read_Flash_Piece Read_Flash_type Write_Flash_Piece Output_GPIO_Init_Api Input_GPIO_Init_Api
Set_Output_GPIO_Api Get_Input_GPIO_Api This_is KROV_Customer_Protocol
SetLog pLog Get_Extension_Unit Delete_Extension_Unit Usb_Video_Dev_Enum
NAMES
for name in $(cat "$work/c_api"); do
  grep -qx "$name" "$work/raw" || fail "C interface $name is not exported"
done

# Every marked declaration reaches the export table (a definition that missed its header's
# mark would be hidden).
while read -r name; do
  grep -q "^\(zelkora::\)\?$name\((\|\[\|\$\)" "$work/demangled" || fail "$name is marked ZELKORA_API but not exported"
done < "$work/names"
while read -r class; do
  grep -q "^\(typeinfo for \|vtable for \)\?$class\(::\|\$\)" "$work/demangled" || fail "class $class is not exported"
done < "$work/classes"

# Nothing else: each exported symbol belongs to a marked class or is a marked function or
# variable (free functions of the headers may sit in namespace zelkora). The C++ runtime's own
# entities (namespace std, __gnu_cxx, __cxxabiv1, the __cxa_ support, operator new and delete)
# belong to the program's runtime: one leaking out of the library is a fault of its own.
while read -r symbol; do
  # The qualified name alone: no special-symbol prefix (AddressSanitizer adds an ODR indicator
  # beside each exported variable), parameters, template arguments, ABI tags or the return type
  # that template functions demangle with.
  entity=$(printf '%s\n' "$symbol" |
    sed 's/^\(typeinfo name for \|typeinfo for \|vtable for \|VTT for \|guard variable for \|non-virtual thunk to \|virtual thunk to \|__odr_asan\.\)//
         :strip
         s/<[^<>]*>//g
         t strip
         s/(.*$//; s/\[abi:[^]]*\]//g; s/^.* //')
  first=${entity%%::*}
  case "$entity" in
    std|std::*|__gnu_cxx::*|__cxxabiv1::*|__cxa_*|__gxx_personality*|operator\ new*|operator\ delete*|new|delete|new\[\]|delete\[\])
      fail "C++ runtime symbol exported: $symbol"
      continue ;;
  esac
  grep -qx "$first" "$work/classes" && continue
  grep -qx "$entity" "$work/names" && continue
  case "$entity" in zelkora::*) grep -qx "${entity#zelkora::}" "$work/names" && continue ;; esac
  fail "exported but not declared in a public header: $symbol"
done < "$work/demangled"

# Internal helpers seen in the library, named so that a lost visibility setting shows at once.
for internal in 'Camera_Instance_Table' 'Run_Chip_Test' 'zelkora_capture::' 'CamKeyCheck' 'InZelkoraOpenCamKey'; do
  if grep -q "$internal" "$work/demangled"; then fail "internal $internal is exported"; fi
done

count=$(wc -l < "$work/demangled")
[ $status -eq 0 ] && echo "$lib: $count exported symbols, all declared in the public headers"
exit $status
