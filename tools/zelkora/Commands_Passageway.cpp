// SPDX-License-Identifier: LicenseRef-zelkora
// Customer passageways for experts: I2C behind the ISP, UART exchange, the debug report and the
// application command channel (command blocks A and B, or a block of one's own).
#include <cstring>
#include <memory>

#include "Camera_Session.h"
#include "Exit_Codes.h"
#include "Extension_Unit_Integrate/Extunit.h"
#include "Files.h"
#include "Output.h"
#include "zelkora_config.h"

namespace zelkora_tool {

namespace {

// Customer function ids of the firmware.
constexpr uint16_t kI2cWrite = 0x8000;
constexpr uint16_t kI2cRead = 0x8001;
constexpr uint16_t kDebug = 0x8002;
constexpr uint16_t kUartExchange = 0x8005;
// Every packet built in this file has this length, whatever part of it is used. It fits the
// one-byte length that customer passes.
constexpr size_t kPacket = 64;
constexpr uint8_t kI2cTag = 'I';
// The read answer carries this in place of the tag when no device replied.
constexpr uint8_t kI2cNoDevice = 'N';
constexpr size_t kI2cHead = 4;  // tag, address and direction, register, count
// What a packet has left after its head: 64 - 4 = 60.
constexpr size_t kI2cMostBytes = 60;
constexpr size_t kCommandBlock = 16;

// The bytes come from a macro in the configuration header. More than 16 of them would not compile,
// and fewer would leave zeros at the end.
const uint8_t kCommandBlockA[kCommandBlock] = {ZELKORA_COMMAND_BLOCK_A_BYTES};
const uint8_t kCommandBlockB[kCommandBlock] = {ZELKORA_COMMAND_BLOCK_B_BYTES};

// The members are raw text from the command line. Text is the UART message for one command and the
// block for another.
struct Passage_Args {
    std::string address, reg, count, text;
    std::vector<std::string> bytes;
};

// The packet goes both ways: the I2C read and the UART exchange find their answer in the same
// buffer. The length is cut to one byte, so a packet must stay below 256 bytes.
void* customer(const Camera& c, uint16_t id, std::vector<uint8_t>& packet) {
    return KROV_Customer_Protocol(c.get()->p_device, id, packet.data(), static_cast<uint8_t>(packet.size()));
}

// Builds the head and leaves the rest zero for the caller or the camera to fill. Values are
// narrowed without a check here, so callers must keep them in range first.
std::vector<uint8_t> i2c_packet(uint32_t address, bool read, uint32_t reg, size_t count) {
    std::vector<uint8_t> packet(kPacket, 0);
    packet[0] = kI2cTag;
    // The 7-bit address sits above the direction bit: device 0x50 becomes 0xA1 for a read and 0xA0
    // for a write.
    packet[1] = static_cast<uint8_t>(address << 1 | (read ? 1 : 0));
    packet[2] = static_cast<uint8_t>(reg);
    packet[3] = static_cast<uint8_t>(count);
    return packet;
}

int run_i2c_read(const Options& options, const Passage_Args& a) {
    uint32_t address = parse_hex(a.address, 0x7F, "I2C address");
    uint32_t reg = parse_hex(a.reg, 0xFF, "I2C register");
    uint32_t count = parse_number(a.count, kI2cMostBytes, "byte count");
    Session session;
    Camera& c = session.select_one(options);
    std::string op = "I2C read of device " + hex_byte(static_cast<uint8_t>(address));
    Write_Lock lock(c, op);
    std::vector<uint8_t> packet = i2c_packet(address, true, reg, count);
    if (customer(c, kI2cRead, packet) == nullptr)
        throw Tool_Error(kExitFailed, c.name() + ": " + op + ": the camera offers no I2C passageway");
    if (packet[0] == kI2cNoDevice)
        throw Tool_Error(kExitFailed, c.name() + ": " + op + ": no device answers at that address");
    std::vector<uint8_t> data(packet.begin() + kI2cHead, packet.begin() + kI2cHead + count);
    nlohmann::json doc = document("i2c read");
    doc["node"] = c.node();
    // "address" is a register's address in every command, as in reg get and set; the device has
    // a key of its own.
    doc["device"] = hex_byte(static_cast<uint8_t>(address));
    doc["address"] = hex_byte(static_cast<uint8_t>(reg));
    doc["data"] = hex_string(data);
    emit(options, doc, hex_view(data, reg));
    return kExitSuccess;
}

int run_i2c_write(const Options& options, const Passage_Args& a) {
    uint32_t address = parse_hex(a.address, 0x7F, "I2C address");
    uint32_t reg = parse_hex(a.reg, 0xFF, "I2C register");
    if (a.bytes.size() > kI2cMostBytes)
        throw Tool_Error(kExitUsage,
                         "at most " + std::to_string(kI2cMostBytes) + " bytes go in one I2C write");
    std::vector<uint8_t> packet = i2c_packet(address, false, reg, a.bytes.size());
    for (size_t i = 0; i < a.bytes.size(); ++i)
        packet[kI2cHead + i] = static_cast<uint8_t>(parse_hex(a.bytes[i], 0xFF, "I2C byte"));
    Session session;
    Camera& c = session.select_one(options);
    std::string op = "I2C write to device " + hex_byte(static_cast<uint8_t>(address));
    Write_Lock lock(c, op);
    if (customer(c, kI2cWrite, packet) == nullptr)
        throw Tool_Error(kExitFailed, c.name() + ": " + op + ": the camera offers no I2C passageway");
    nlohmann::json doc = document("i2c write");
    doc["node"] = c.node();
    // "address" is a register's address in every command, as in reg get and set; the device has
    // a key of its own.
    doc["device"] = hex_byte(static_cast<uint8_t>(address));
    doc["address"] = hex_byte(static_cast<uint8_t>(reg));
    doc["count"] = a.bytes.size();
    emit(options, doc, "");
    return kExitSuccess;
}

int run_uart(const Options& options, const Passage_Args& a) {
    if (a.text.size() > kPacket)
        throw Tool_Error(kExitUsage, "a UART packet holds at most " + std::to_string(kPacket) + " bytes");
    Session session;
    Camera& c = session.select_one(options);
    Write_Lock lock(c, "UART exchange");
    std::vector<uint8_t> packet(kPacket, 0);
    std::memcpy(packet.data(), a.text.data(), a.text.size());
    if (customer(c, kUartExchange, packet) == nullptr)
        throw Tool_Error(kExitFailed, c.name() + ": UART exchange: the camera did not answer");
    std::string answer(reinterpret_cast<const char*>(packet.data()),
                       strnlen(reinterpret_cast<const char*>(packet.data()), kPacket));
    nlohmann::json doc = document("uart");
    doc["node"] = c.node();
    doc["answer"] = hex_string(packet);
    doc["text"] = answer;
    emit(options, doc, answer + "\n");
    return kExitSuccess;
}

int run_debug(const Options& options) {
    Session session;
    Camera& c = session.select_one(options);
    Write_Lock lock(c, "debug report");
    std::vector<uint8_t> packet(kPacket, 0);
    const char* report = static_cast<const char*>(customer(c, kDebug, packet));
    // Every family offers the report: no report is an exchange of it that failed.
    if (report == nullptr)
        throw Tool_Error(kExitFailed, c.name() + ": debug report: the camera did not answer");
    std::string text = report;
    nlohmann::json doc = document("debug");
    doc["node"] = c.node();
    doc["report"] = text;
    emit(options, doc, text.empty() ? std::string("no debug items\n") : text);
    return kExitSuccess;
}

int run_command(const Options& options, const Passage_Args& a) {
    std::vector<uint8_t> block;
    if (a.text == "a" || a.text == "A") {
        block.assign(kCommandBlockA, kCommandBlockA + kCommandBlock);
    } else if (a.text == "b" || a.text == "B") {
        block.assign(kCommandBlockB, kCommandBlockB + kCommandBlock);
    } else {
        // Searching backwards from position 0 matches at the start only, so this strips a leading
        // "0x" and no later one.
        std::string hex = a.text.rfind("0x", 0) == 0 ? a.text.substr(2) : a.text;
        // Two digits for each of 16 bytes make 32. Checking this first means that each substr in
        // the loop gets a full pair.
        if (hex.size() != 2 * kCommandBlock)
            throw Tool_Error(kExitUsage,
                             "command block \"" + a.text + "\" is neither a, b nor 16 bytes in hex");
        // Byte i comes from digits 2i and 2i + 1, so byte 1 is made of the third and fourth digit
        // and the order stays as typed.
        for (size_t i = 0; i < kCommandBlock; ++i)
            block.push_back(
                static_cast<uint8_t>(parse_hex(hex.substr(2 * i, 2), 0xFF, "command block byte")));
    }
    Session session;
    Camera& c = session.select_one(options);
    Write_Lock lock(c, "command block");
    // This channel has an entry point of its own and does not go through customer. Only whether
    // the answer is null is looked at, not its content.
    void* answer = Camera_Customer_Api(c.get(), 0, block.data(), static_cast<BYTE>(block.size()));
    nlohmann::json doc = document("command");
    doc["node"] = c.node();
    doc["block"] = hex_string(block);
    doc["acknowledged"] = answer != nullptr;
    // No acknowledgement ends in an error that repeats the block in hex, so the bytes sent can be
    // seen for the built-in blocks as well.
    if (answer == nullptr)
        throw Tool_Error(kExitFailed,
                         c.name() + ": command block " + hex_string(block) + ": not acknowledged");
    emit(options, doc, "acknowledged\n");
    return kExitSuccess;
}

}  // namespace

void add_passageway_commands(CLI::App& app, Command_Set& set) {
    Options& options = set.options;
    auto* i2c = app.add_subcommand("i2c", "I2C device behind the ISP (experts)");
    // The group does nothing by itself, so "i2c" without read or write is an error of usage.
    i2c->require_subcommand(1);
    // Each command has its own argument object, shared with its callback, which reads it only
    // after parsing is done.
    auto read_args = std::make_shared<Passage_Args>();
    auto* read = i2c->add_subcommand("read", "Read COUNT registers from REGISTER on");
    read->add_option("address", read_args->address, "7-bit device address, hexadecimal")->required();
    read->add_option("register", read_args->reg, "First register, hexadecimal")->required();
    read->add_option("count", read_args->count, "Bytes to read (1 to 60)")->required();
    set.add(read, [&options, read_args] { return run_i2c_read(options, *read_args); });
    auto write_args = std::make_shared<Passage_Args>();
    auto* write = i2c->add_subcommand("write", "Write bytes from REGISTER on");
    write->add_option("address", write_args->address, "7-bit device address, hexadecimal")->required();
    write->add_option("register", write_args->reg, "First register, hexadecimal")->required();
    // Takes a list of values, one per byte. The limit of 60 is enforced in run_i2c_write, not by
    // the parser.
    write->add_option("bytes", write_args->bytes, "Bytes, hexadecimal (at most 60)")->required();
    set.add(write, [&options, write_args] { return run_i2c_write(options, *write_args); });

    auto uart_args = std::make_shared<Passage_Args>();
    auto* uart =
        app.add_subcommand("uart", "Send a text through the UART passageway and print the answer (experts)");
    uart->add_option("text", uart_args->text, "Text to send (at most 64 bytes)")->required();
    set.add(uart, [&options, uart_args] { return run_uart(options, *uart_args); });

    // Takes no arguments, so unlike its neighbours it needs no shared object.
    set.add(app.add_subcommand("debug", "The camera's debug report"),
            [&options] { return run_debug(options); });

    auto command_args = std::make_shared<Passage_Args>();
    auto* command = app.add_subcommand(
        "command", "Send a command block through the application command channel (experts)");
    // The parser accepts any text here. run_command sorts the letters from the hex form and
    // refuses the rest.
    command->add_option("block", command_args->text, "a, b (the built-in blocks A and B) or 16 bytes in hex")
        ->required();
    set.add(command, [&options, command_args] { return run_command(options, *command_args); });
}

}  // namespace zelkora_tool
