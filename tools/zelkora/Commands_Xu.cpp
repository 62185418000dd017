// SPDX-License-Identifier: LicenseRef-zelkora
// Raw extension-unit get and set with unit, selector and length, for experts.
#include <memory>

#include "Camera_Session.h"
#include "Exit_Codes.h"
#include "Files.h"
#include "Output.h"
#include "camera_api/Camera_Raw_Xu.h"

namespace zelkora_tool {

namespace {

// Lets an expert send one raw GET_CUR or SET_CUR request to an extension unit of a single camera.
// The command line parser stores the arguments as text in an Xu_Args; run_xu then turns them into
// numbers, checks them, selects and locks the camera, makes the call and prints the outcome. The
// argument checks come before the session, so a mistyped command ends in a usage error before a
// camera is selected.
constexpr uint32_t kMostBytes = 4096;  // the longest control of these cameras (frame data)

struct Xu_Args {
    std::string unit, selector, length;
    std::vector<std::string> bytes;
};

// 0x.. is hexadecimal, anything else decimal.
uint32_t parse_integer(const std::string& text, uint32_t max, const std::string& what) {
    // rfind with position 0 looks only at the start of the text, so it works as a prefix test.
    // "0x10" gives 16 and "10" gives 10, while a bare "1F" goes to the decimal parser and is
    // refused.
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) return parse_hex(text, max, what);
    return parse_number(text, max, what);
}

nlohmann::json xu_doc(const std::string& command, const Camera& c, uint32_t unit, uint32_t selector,
                      const std::vector<uint8_t>& data) {
    nlohmann::json doc = document(command);
    doc["node"] = c.node();
    doc["unit"] = unit;
    doc["selector"] = selector;
    doc["length"] = data.size();
    doc["data"] = hex_string(data);
    return doc;
}

int run_xu(const Options& options, const Xu_Args& a, bool set) {
    uint32_t unit = parse_integer(a.unit, 0xFF, "unit");
    if (unit != 3 && unit != 4)
        throw Tool_Error(kExitUsage, "unit " + a.unit + ": the cameras have units 3 and 4");
    uint32_t selector = parse_integer(a.selector, 0xFF, "selector");
    // The size of this buffer becomes the length of the request: the count of bytes given for a
    // set, the parsed length for a get.
    std::vector<uint8_t> data;
    if (set) {
        if (a.bytes.empty() || a.bytes.size() > kMostBytes)
            throw Tool_Error(kExitUsage, "a SET_CUR takes 1 to " + std::to_string(kMostBytes) + " bytes");
        // Data bytes are hexadecimal even without a prefix, unlike unit and selector: "10" means
        // 16 here.
        for (const auto& b : a.bytes) data.push_back(static_cast<uint8_t>(parse_hex(b, 0xFF, "byte")));
    } else {
        uint32_t length = parse_integer(a.length, kMostBytes, "length");
        if (length == 0)
            throw Tool_Error(kExitUsage, "a GET_CUR takes 1 to " + std::to_string(kMostBytes) + " bytes");
        data.assign(length, 0);
    }
    Session session;
    Camera& c = session.select_one(options);
    std::string op = std::string(set ? "SET_CUR" : "GET_CUR") + " on unit " + std::to_string(unit) +
                     " selector " + hex_byte(static_cast<uint8_t>(selector));
    // Taken for a get as well as a set, and in scope until the function returns, so it spans the
    // call, the status check and the printing.
    Write_Lock lock(c, op);
    auto call = set ? Camera_Xu_Set_Cur : Camera_Xu_Get_Cur;
    // The casts lose nothing: unit is 3 or 4, selector is at most 0xFF and the size at most 4096.
    int32_t status = call(c.get(), static_cast<uint8_t>(unit), static_cast<uint8_t>(selector), data.data(),
                          static_cast<uint16_t>(data.size()));
    check_status(status, c, op);
    emit(options, xu_doc(set ? "xu set" : "xu get", c, unit, selector, data),
         set ? std::string() : hex_view(data));
    return kExitSuccess;
}

}  // namespace

void add_xu_commands(CLI::App& app, Command_Set& set) {
    Options& options = set.options;
    auto* xu = app.add_subcommand("xu", "Raw extension-unit requests (experts)");
    xu->require_subcommand(1);
    // The options bind to fields of this object and are filled during parsing, after this function
    // has returned. The copy of the pointer in the action keeps the object alive until then.
    auto get_args = std::make_shared<Xu_Args>();
    auto* get = xu->add_subcommand("get", "GET_CUR of LENGTH bytes");
    get->add_option("unit", get_args->unit, "Extension unit: 3 or 4")->required();
    get->add_option("selector", get_args->selector, "Control selector (0x.. for hexadecimal)")->required();
    get->add_option("length", get_args->length, "Bytes (the control's own length)")->required();
    set.add(get, [&options, get_args] { return run_xu(options, *get_args, false); });
    auto set_args = std::make_shared<Xu_Args>();
    auto* put = xu->add_subcommand("set", "SET_CUR of the bytes given");
    put->add_option("unit", set_args->unit, "Extension unit: 3 or 4")->required();
    put->add_option("selector", set_args->selector, "Control selector (0x.. for hexadecimal)")->required();
    put->add_option("bytes", set_args->bytes, "Bytes, hexadecimal (as many as the control is long)")
        ->required();
    set.add(put, [&options, set_args] { return run_xu(options, *set_args, true); });
}

}  // namespace zelkora_tool
