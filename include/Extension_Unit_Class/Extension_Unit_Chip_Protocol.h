// SPDX-License-Identifier: LicenseRef-zelkora
// Shared implementation of the chip protocol classes. The chip families run the same
// algorithms; where they differ, each feature reads its part of the family's profile.
#ifndef ZELKORA_EXTENSION_UNIT_CHIP_PROTOCOL_H
#define ZELKORA_EXTENSION_UNIT_CHIP_PROTOCOL_H

#include <cstdint>
#include <list>
#include <string>

#include "Extension_Unit/ext_unit.h"
#include "Extension_Unit_Class/Extension_Unit_Base_Protocol.h"
#include "Extension_Unit_Class/GPIO_Control.h"
#include "Extension_Unit_Class/KROV_Extension_Unit_Oper.h"
#include "Extension_Unit_Class/Piece_Keeping.h"
#include "Extension_Unit_Class/Serial_Flash.h"
#include "zelkora_export.h"

// Everything a chip family differs by (internal: source/Extension_Unit_Class/Chip_Profile.h).
struct Chip_Profile;

class ZELKORA_API Extension_Unit_Chip_Protocol : public Extension_Unit_Base_Protocol {
public:
    ~Extension_Unit_Chip_Protocol() override;

    // Register access (two request pairs each). A write whose address latch failed sends no
    // value; a read that failed leaves *val as it was.
    int32_t Read_ISP_Register(uint16_t addr, uint8_t* val) override;
    int32_t Write_ISP_Register(uint16_t addr, uint8_t val) override;
    int32_t Read_Sensor_Register(uint16_t addr, uint16_t* val) override;
    int32_t Write_Sensor_Register(uint16_t addr, uint16_t val) override;
    // ISP memory pieces. A piece past the end of the flash gives -7 before any request, a
    // command table that did not load -4. A write reads the piece back whole: 0 only when the
    // flash holds the 4096 bytes, -1 when it holds others, -3 when a request failed.
    int32_t Read_ISP_Mem_Piece(uint16_t index_piece, uint8_t* read_buff) override;
    int32_t Write_ISP_Mem_Piece(uint16_t index_piece, uint8_t* read_buff) override;
    // `count` consecutive pieces from `first_piece` into count * 4096 bytes, the flash prepared
    // once for all of them (a piece read is this with count 1). -7 before any request when the
    // run is empty or passes the end of the flash; otherwise the results of a piece read.
    int32_t Read_ISP_Mem_Pieces(uint16_t first_piece, uint32_t count, uint8_t* read_buff);
    // Serial flash identification. Set_Flash_type stops at the first of its 48 requests that
    // fails and returns -4.
    int32_t Set_Flash_type(bool ReSet) override;
    Serial_Flash_Command Read_Flash_type(uint8_t* pSF_type) override;
    int32_t Read_Flash_type() override;
    int32_t Get_Flash_Length_Mes(uint16_t& Frame_Data_Length) override;
    // Firmware download, ROM code, restart.
    int32_t Set_Rom_Code(uint8_t* FW, uint32_t size) override;
    int32_t Download_Firmware(uint8_t* FW, uint32_t size, float* pf_Schedule) override;
    int32_t reset() override;
    // Flash pieces and extended ID. A write reads the piece first; when the write then fails,
    // the previous content is written back and read back (see Piece_Keeping.h). The result
    // stays the write's own status; the _Keeping forms also tell what the piece holds and, when
    // it could not be put back, hand over its previous content.
    int32_t Read_Exid(uint8_t* val) override;
    int32_t Write_Exid(uint8_t* val) override;
    int32_t Read_Flash_Piece(uint16_t index, uint8_t* Read_buff) override;
    int32_t Write_Flash_Piece(uint16_t index, uint8_t* Write_buff) override;
    int32_t Write_Flash_Piece_Keeping(uint16_t index, uint8_t* Write_buff, Piece_Keeping* keep);
    int32_t Write_Exid_Keeping(uint8_t* val, Piece_Keeping* keep);
    // GPIO.
    int32_t Output_GPIO_Init_Api(uint32_t GPIO_ID) override;
    int32_t Input_GPIO_Init_Api(uint32_t GPIO_ID) override;
    int32_t Set_Output_GPIO_Api(uint32_t GPIO_ID, uint8_t status) override;
    int32_t Get_Input_GPIO_Api(uint32_t GPIO_ID, uint8_t* status) override;

    const char* This_is() override;
    void* KROV_Customer_Protocol(uint16_t id, uint8_t* pdata, uint8_t len) override;

    // Operations the chip classes add. SPCA2620 never calls the flash-register ones,
    // SPCA2085 has no Write_Flash_Reg, and only SPCA2650 downloads through DownLoad_Flash_Reg;
    // on a family without the operation they do nothing and return 0.
    virtual Extension_Unit_Base_Class* Remove_Bind();
    virtual int32_t Read_Flash_Reg();
    virtual int32_t Write_Flash_Reg();
    virtual int32_t DownLoad_Flash_Reg();

    // GPIO building blocks.
    int32_t Get_GPIO(uint32_t gpio_id, GPIO_CONTROL* Gpio_control);
    int32_t GPIO_Output_Init(GPIO_CONTROL gpio);
    int32_t Set_GPIO_Output(GPIO_CONTROL gpio, uint8_t status);
    int32_t GPIO_Input_Init(GPIO_CONTROL gpio);
    int32_t Get_GPIO_Input(GPIO_CONTROL gpio, uint8_t* status);

    // The family's profile, given by the class when it was constructed.
    const Chip_Profile& profile() const { return *profile_; }

    // Owned: destroyed with the protocol unless Remove_Bind handed it back.
    Extension_Unit_Base_Class* pExtUnit = nullptr;
    Serial_Flash_Command SF_Command{};
    Serial_Flash_Command SF_Command_Set{};
    std::string str_name;
    std::list<KROV_Customer_Passageway> Id_List;
    uint32_t u_StepNum = 0;
    float f_Schedule = 0.0f;
    // Set once Download_Firmware or Set_Rom_Code has sent a request that may change the flash
    // (a sector erase, piece data, the header block); the update clears it before it starts, so
    // a failure can say whether the old image is still whole.
    bool flash_changed = false;

protected:
    // `profile` must outlive the object (every profile is a static table row).
    Extension_Unit_Chip_Protocol(Extension_Unit_Base_Class* pextunit, const Chip_Profile& profile);

    // The channel and unit this family talks on (the profile's register unit).
    ExtUnit& channel();
    uint16_t unit() const;

private:
    // One register access: the address pair (latches `addr`), then the data pair on `value`;
    // both are always sent and their statuses ORed.
    int32_t transfer_register(int address_pair, uint16_t addr, int data_pair, void* value);

    // Writes `data` over piece keep->piece, whose previous content keep->previous holds, and puts
    // that content back when the write fails.
    int32_t write_keeping(uint8_t* data, Piece_Keeping* keep);

    // Pieces the protocol may address: index_piece below this, or -7 before any request.
    // Set with the flash identification; until then the family's firmware window.
    uint32_t flash_pieces() const;

    const Chip_Profile* profile_;
    uint32_t flash_bytes_;
};

#endif
