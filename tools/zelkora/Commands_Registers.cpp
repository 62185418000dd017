// SPDX-License-Identifier: LicenseRef-zelkora
// ISP and sensor registers, GPIO lines.
#include <memory>

#include "Camera_Session.h"
#include "Exit_Codes.h"
#include "Files.h"
#include "Output.h"

namespace zelkora_tool {

namespace {

// Filled by the parser as plain text. The numbers are converted in the handlers, since the
// permitted size of a value depends on the sensor flag.
struct Register_Args {
    std::string address, value;
    bool sensor = false;
    bool no_verify = false;
};

// Reads a sensor register as 16 bits or an ISP register as 8 bits. The address is parsed before
// the Session is made, so a malformed one is reported without opening a camera. Unlike
// run_reg_set, it takes no Write_Lock.
int run_reg_get(const Options& options, const Register_Args& a) {
    uint16_t addr = static_cast<uint16_t>(parse_hex(a.address, 0xFFFF, "register address"));
    Session session;
    Camera& c = session.select_one(options);
    nlohmann::json doc = document("reg get");
    doc["node"] = c.node();
    doc["register"] = a.sensor ? "sensor" : "isp";
    doc["address"] = hex_word(addr);
    std::string op = std::string(a.sensor ? "sensor" : "ISP") + " register " + hex_word(addr) + " get";
    // Two branches because the calls differ in the type they fill: a WORD for the sensor and a
    // BYTE for the ISP. Each value is formatted at its own width.
    if (a.sensor) {
        WORD value = 0;
        check_status(Camera_Get_Sensor_Reg_Api(c.get(), 0, addr, &value), c, op);
        doc["value"] = hex_word(value);
    } else {
        BYTE value = 0;
        check_status(Camera_Get_ISP_Reg_Api(c.get(), addr, &value), c, op);
        doc["value"] = hex_byte(value);
    }
    // The text is taken from the JSON value, so both forms of output show the same digits.
    emit(options, doc, doc["value"].get<std::string>() + "\n");
    return kExitSuccess;
}

// Writes the register and, unless told not to, reads it back and compares. Address and value are
// both parsed before a camera is opened, so bad input cannot lead to a write.
int run_reg_set(const Options& options, const Register_Args& a) {
    uint16_t addr = static_cast<uint16_t>(parse_hex(a.address, 0xFFFF, "register address"));
    // The limit follows the register's width. 0x1FF fits a sensor register but exceeds the 0xFF of
    // an ISP register, where the cast to BYTE below would cut it to 0xFF.
    uint32_t value = parse_hex(a.value, a.sensor ? 0xFFFF : 0xFF, "register value");
    Session session;
    Camera& c = session.select_one(options);
    std::string op = std::string(a.sensor ? "sensor" : "ISP") + " register " + hex_word(addr) + " set";
    // Formats at the register's width for the error message and the result alike; the casts lose
    // nothing, because both values passed to it fit that width.
    auto text = [&](uint32_t v) {
        return a.sensor ? hex_word(static_cast<uint16_t>(v)) : hex_byte(static_cast<uint8_t>(v));
    };
    // Held until the function returns, so the write and the read that verifies it fall under the
    // same lock.
    Write_Lock lock(c, op);
    uint32_t read_back = 0;
    if (a.sensor) {
        check_status(Camera_Set_Sensor_Reg_Api(c.get(), 0, addr, static_cast<WORD>(value)), c, op);
        WORD back = 0;
        // With no_verify the read is skipped and back keeps its 0. That 0 is not a register value,
        // which is why the comparison below tests the flag first.
        if (!a.no_verify) check_status(Camera_Get_Sensor_Reg_Api(c.get(), 0, addr, &back), c, op);
        read_back = back;
    } else {
        check_status(Camera_Set_ISP_Reg_Api(c.get(), addr, static_cast<BYTE>(value)), c, op);
        BYTE back = 0;
        if (!a.no_verify) check_status(Camera_Get_ISP_Reg_Api(c.get(), addr, &back), c, op);
        read_back = back;
    }
    // Writing 0x12 and reading 0x10 ends here with an error, although both calls succeeded. The
    // write has been made by then and is not undone.
    if (!a.no_verify && read_back != value)
        throw Tool_Error(kExitFailed, c.name() + ": " + op + ": read back " + text(read_back) +
                                          " after writing " + text(value) +
                                          " (a register that changes by itself: --no-verify)");
    nlohmann::json doc = document("reg set");
    doc["node"] = c.node();
    doc["register"] = a.sensor ? "sensor" : "isp";
    doc["address"] = hex_word(addr);
    doc["value"] = text(value);
    // Tells a script whether the value was confirmed or merely sent.
    doc["verified"] = !a.no_verify;
    emit(options, doc, "");
    return kExitSuccess;
}

// Both are text until run_gpio parses them; level stays empty except for "set", the one subcommand
// that has that option.
struct Gpio_Args {
    std::string line, level;
};

int run_gpio(const Options& options, const std::string& what, const Gpio_Args& a) {
    uint32_t line = parse_number(a.line, 0xFFFFFFFFu, "GPIO line");
    // The chips name GPIO 0 to 11, CGPIO 128 and 129 and the high-drive line 256; any other
    // number is a mistake, not the high-drive line the chips would take it for.
    if (!(line <= 11 || line == 128 || line == 129 || line == 256))
        throw Tool_Error(kExitUsage, "GPIO line " + a.line +
                                         " does not exist (0..11 GPIO, 128/129 CGPIO, 256 high-drive)");
    uint32_t level = what == "set" ? parse_number(a.level, 1, "GPIO level") : 0;
    Session session;
    Camera& c = session.select_one(options);
    std::string op = "GPIO " + std::to_string(line) + " " + what;
    nlohmann::json doc = document("gpio " + what);
    doc["node"] = c.node();
    doc["line"] = line;
    std::string text;
    if (what == "get") {
        BYTE status = 0;
        check_status(Camera_Get_Input_GPIO_Api(c.get(), line, &status), c, op);
        doc["level"] = status;
        text = std::to_string(status) + "\n";
    } else {
        Write_Lock lock(c, op);
        if (what == "input") check_status(Camera_Input_GPIO_Init_Api(c.get(), line), c, op);
        if (what == "output") check_status(Camera_Output_GPIO_Init_Api(c.get(), line), c, op);
        if (what == "set") {
            check_status(Camera_Set_Output_GPIO_Api(c.get(), line, static_cast<BYTE>(level)), c, op);
            doc["level"] = level;
        }
    }
    emit(options, doc, text);
    return kExitSuccess;
}

}  // namespace

void add_register_commands(CLI::App& app, Command_Set& set) {
    Options& options = set.options;
    auto* reg = app.add_subcommand("reg", "ISP and sensor registers (hexadecimal in and out)");
    // A bare "reg" is a usage error, because it has no handler of its own.
    reg->require_subcommand(1);
    // Shared ownership keeps the struct alive for the parser, which writes into its fields after
    // this function has returned, and for the handler that reads them later. "get" and "set" each
    // have their own struct, so a flag of one does not reach the other.
    auto get_args = std::make_shared<Register_Args>();
    auto* get = reg->add_subcommand("get", "Read a register");
    get->add_option("address", get_args->address, "Register address, hexadecimal (e.g. 0x20FF)")->required();
    get->add_flag("--sensor", get_args->sensor,
                  "A sensor register (16-bit value) instead of an ISP register");
    set.add(get, [&options, get_args] { return run_reg_get(options, *get_args); });
    auto set_args = std::make_shared<Register_Args>();
    auto* put = reg->add_subcommand("set", "Write a register and verify it by reading it back");
    put->add_option("address", set_args->address, "Register address, hexadecimal")->required();
    put->add_option("value", set_args->value, "Value, hexadecimal (a byte; 16 bits with --sensor)")
        ->required();
    put->add_flag("--sensor", set_args->sensor, "A sensor register instead of an ISP register");
    put->add_flag("--no-verify", set_args->no_verify,
                  "Do not read the register back (for registers that change by themselves)");
    set.add(put, [&options, set_args] { return run_reg_set(options, *set_args); });

    auto* gpio = app.add_subcommand("gpio", "GPIO lines: configure, set, get");
    gpio->require_subcommand(1);
    // The names here and the keys of help must match, since help.at() throws on a name it does not
    // have.
    for (const char* what : {"input", "output", "set", "get"}) {
        // Made anew in each pass, so the four subcommands don't write into one another's
        // arguments.
        auto args = std::make_shared<Gpio_Args>();
        static const std::map<std::string, const char*> help = {{"input", "Make a line an input"},
                                                                {"output", "Make a line an output"},
                                                                {"set", "Drive an output line to 0 or 1"},
                                                                {"get", "Read a line's level"}};
        auto* sub = gpio->add_subcommand(what, help.at(what));
        sub->add_option("line", args->line, "Line number (0..11 GPIO, 128/129 CGPIO, 256 high-drive)")
            ->required();
        // what is a plain pointer, and == on it would compare addresses; the std::string makes
        // this a comparison of text.
        if (std::string(what) == "set") sub->add_option("level", args->level, "0 or 1")->required();
        std::string name = what;
        set.add(sub, [&options, name, args] { return run_gpio(options, name, *args); });
    }
}

}  // namespace zelkora_tool
