# Fixed values of the camera firmware that the SDK sends. They are firmware properties, not
# secrets; integrators with a firmware that expects other values set them at configure time.
# The defaults are placeholders chosen here: no real values are known.
set(ZELKORA_DORV_AP_HEADER "0x5A,0xA5" CACHE STRING "Two header bytes of the application command packet")
set(ZELKORA_DORV_AP_ACK "0xA5,0x5A" CACHE STRING "Two acknowledgement bytes of the application command answer")
set(ZELKORA_COMMAND_BLOCK_A "0x43,0x41,0x4C,0x49,0x42,0x2D,0x52,0x45,0x41,0x44,0x00,0x00,0x00,0x00,0x00,0x01"
    CACHE STRING "16-byte command block sent before the calibration piece is read")
set(ZELKORA_COMMAND_BLOCK_B "0x43,0x41,0x4C,0x49,0x42,0x2D,0x44,0x4F,0x4E,0x45,0x00,0x00,0x00,0x00,0x00,0x02"
    CACHE STRING "16-byte command block sent by special operation 1")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zelkora_config.h.in
               ${CMAKE_BINARY_DIR}/generated/zelkora_config.h @ONLY)
