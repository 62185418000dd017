# SPDX-License-Identifier: LicenseRef-zelkora
# Fixed values of the camera firmware that the SDK sends. They are firmware properties, not
# secrets; integrators with a firmware that expects other values set them at configure time,
# e.g. -DZELKORA_DORV_AP_HEADER="0x12,0x34". The defaults are placeholders chosen here: no real
# values are known.
set(ZELKORA_DORV_AP_HEADER "0x5A,0xA5" CACHE STRING "Two header bytes of the application command packet")
set(ZELKORA_DORV_AP_ACK "0xA5,0x5A" CACHE STRING "Two acknowledgement bytes of the application command answer")
set(ZELKORA_COMMAND_BLOCK_A "0x43,0x41,0x4C,0x49,0x42,0x2D,0x52,0x45,0x41,0x44,0x00,0x00,0x00,0x00,0x00,0x01"
    CACHE STRING "16-byte command block sent before the calibration piece is read")
set(ZELKORA_COMMAND_BLOCK_B "0x43,0x41,0x4C,0x49,0x42,0x2D,0x44,0x4F,0x4E,0x45,0x00,0x00,0x00,0x00,0x00,0x02"
    CACHE STRING "16-byte command block sent by special operation 1")

# A short list would be zero-filled by the compiler without a word, so every list is checked
# here: `count` comma-separated numbers, each a byte. The first byte goes to `first_out`.
function(zelkora_check_bytes name count first_out)
  string(REPLACE "," ";" bytes "${${name}}")
  list(LENGTH bytes n)
  if(NOT n EQUAL count)
    message(FATAL_ERROR "${name} must hold ${count} comma-separated bytes, it holds ${n}: ${${name}}")
  endif()
  set(first "")
  foreach(byte IN LISTS bytes)
    string(STRIP "${byte}" byte)
    if(NOT byte MATCHES "^(0[xX][0-9a-fA-F]+|[0-9]+)$")
      message(FATAL_ERROR "${name}: '${byte}' is not a number")
    endif()
    math(EXPR value "${byte}")
    if(value LESS 0 OR value GREATER 255)
      message(FATAL_ERROR "${name}: ${byte} is not a byte")
    endif()
    if(first STREQUAL "")
      set(first "${byte}")
    endif()
  endforeach()
  set(${first_out} "${first}" PARENT_SCOPE)
endfunction()

zelkora_check_bytes(ZELKORA_DORV_AP_HEADER 2 ZELKORA_DORV_AP_COMMAND)
zelkora_check_bytes(ZELKORA_DORV_AP_ACK 2 _unused)
zelkora_check_bytes(ZELKORA_COMMAND_BLOCK_A 16 _unused)
zelkora_check_bytes(ZELKORA_COMMAND_BLOCK_B 16 _unused)

configure_file(${CMAKE_CURRENT_LIST_DIR}/zelkora_config.h.in
               ${CMAKE_BINARY_DIR}/generated/zelkora_config.h @ONLY)
