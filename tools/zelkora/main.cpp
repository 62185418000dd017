// SPDX-License-Identifier: LicenseRef-zelkora
// zelkora: the maintenance and capture tool for UVC cameras on SPCA-series ISPs.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "Exit_Codes.h"
#include "Options.h"
#include "Output.h"

using namespace zelkora_tool;

namespace {

// The selection and output options, accepted before the command and at any level below it.
void add_shared_options(CLI::App& app, Options& options) {
    app.add_option_function<std::string>(
           "-d,--device", [&options](const std::string& value) { options.devices.push_back(value); },
           "Camera: node (/dev/video0), index (its place in `zelkora list`, from 0 in udev's order of "
           "the nodes; not the N of /dev/videoN), serial number or USB location; repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->trigger_on_parse();
    app.add_flag_function(
        "--all", [&options](int64_t) { options.all = true; }, "Every camera (commands that take several)");
    app.add_flag_function(
        "--json", [&options](int64_t) { options.json = true; },
        "JSON output (one document with \"version\" 1; progress and results as JSON lines)");
}

// The empty filter makes get_subcommands return the registered subcommands; without an argument it
// would return just the parsed ones, and none are parsed yet.
void add_shared_options_below(CLI::App& command, Options& options) {
    add_shared_options(command, options);
    for (CLI::App* sub : command.get_subcommands({})) add_shared_options_below(*sub, options);
}

// The message on standard error and, under --json, the error as a JSON line on standard
// output: a reader of the output learns of every failure there. A command line that did not
// parse may have stopped before --json was taken, so the words themselves are looked at too.
int fail(const Options& options, const Command_Set& commands, int argc, char** argv, const std::string& text,
         int code) {
    message(text);
    bool json = options.json;
    for (int i = 1; i < argc && !json; ++i) json = std::string(argv[i]) == "--json";
    if (json) emit_error(commands.chosen_name(), text, code);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{
        "Maintenance and capture tool for UVC cameras on SPCA-series ISPs.\n\n"
        "Exit codes: 0 success, 1 operation failed, 2 usage error, 3 no camera or no match "
        "(or several where one is needed), 4 camera busy.",
        "zelkora"};
    app.set_version_flag("--version", std::string(ZELKORA_VERSION));
    app.require_subcommand(1);
    add_shared_options(app, options);

    Command_Set commands(options);
    add_query_commands(app, commands);
    add_register_commands(app, commands);
    add_flash_commands(app, commands);
    add_backup_commands(app, commands);
    add_update_commands(app, commands);
    add_rollback_commands(app, commands);
    add_passageway_commands(app, commands);
    add_capture_commands(app, commands);
    add_xu_commands(app, commands);
    for (CLI::App* command : app.get_subcommands({})) add_shared_options_below(*command, options);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e) == 0 ? kExitSuccess : kExitUsage;
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e) == 0 ? kExitSuccess : kExitUsage;
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e) == 0 ? kExitSuccess : kExitUsage;
    } catch (const CLI::ParseError& e) {
        return fail(options, commands, argc, argv,
                    std::string("usage error: ") + e.what() + " (see zelkora --help)", kExitUsage);
    }
    const Action* action = commands.chosen();
    if (action == nullptr)
        return fail(options, commands, argc, argv, "usage error: no command given (see zelkora --help)",
                    kExitUsage);
    try {
        return (*action)();
    } catch (const Tool_Error& e) {
        return fail(options, commands, argc, argv, e.what(), e.code());
    } catch (const std::exception& e) {
        return fail(options, commands, argc, argv, e.what(), kExitFailed);
    }
}
