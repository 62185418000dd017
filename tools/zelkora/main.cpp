// zelkora: the maintenance and capture tool for UVC cameras on SPCA-series ISPs.
#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

#include "Exit_Codes.h"
#include "Options.h"
#include "Output.h"

using namespace zelkora_tool;

int main(int argc, char** argv) {
    Options options;
    CLI::App app{"Maintenance and capture tool for UVC cameras on SPCA-series ISPs.\n\n"
                 "Exit codes: 0 success, 1 operation failed, 2 usage error, 3 no camera or no match "
                 "(or several where one is needed), 4 camera busy.",
                 "zelkora"};
    app.set_version_flag("--version", std::string(ZELKORA_VERSION));
    app.require_subcommand(1);
    app.fallthrough();
    app.add_option("-d,--device", options.devices,
                   "Camera: node (/dev/video0), index, serial number or USB location; repeatable");
    app.add_flag("--all", options.all, "Every camera (commands that take several)");
    app.add_flag("--json", options.json, "JSON output (one document, \"version\" 1; progress as JSON lines)");

    Command_Set commands(options);
    add_query_commands(app, commands);
    add_register_commands(app, commands);
    add_flash_commands(app, commands);
    add_backup_commands(app, commands);
    add_update_commands(app, commands);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e) == 0 ? kExitSuccess : kExitUsage;
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e) == 0 ? kExitSuccess : kExitUsage;
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e) == 0 ? kExitSuccess : kExitUsage;
    } catch (const CLI::ParseError& e) {
        message(std::string("usage error: ") + e.what() + " (see zelkora --help)");
        return kExitUsage;
    }
    const Action* action = commands.chosen();
    if (action == nullptr) {
        message("usage error: no command given (see zelkora --help)");
        return kExitUsage;
    }
    try {
        return (*action)();
    } catch (const Tool_Error& e) {
        message(e.what());
        return e.code();
    } catch (const std::exception& e) {
        message(e.what());
        return kExitFailed;
    }
}
