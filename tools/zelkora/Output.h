// SPDX-License-Identifier: LicenseRef-zelkora
// Data on standard output (text, or one JSON document per command with the schema version),
// messages on standard error.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Options.h"

namespace zelkora_tool {

// Version of the JSON output; raised when a field changes meaning or goes away.
constexpr int kJsonVersion = 1;

// The document of one command: {"version": 1, "command": NAME, ...fields}.
nlohmann::json document(const std::string& command);
// Prints `doc` as JSON with --json, else `text`.
void emit(const Options& options, const nlohmann::json& doc, const std::string& text);
// One JSON line (progress events).
void emit_line(const nlohmann::json& doc);
void message(const std::string& text);
// A failed command under --json: {"version": 1, "command": NAME, "error": TEXT, "exit_code": N}
// as one line on standard output, beside the message on standard error ("command" left out
// when the command line named none).
void emit_error(const std::string& command, const std::string& text, int exit_code);

// The subcommands and what each runs once the command line is parsed.
using Action = std::function<int()>;
class Command_Set {
public:
    explicit Command_Set(Options& options) : options(options) {}
    void add(CLI::App* command, Action action) { actions_.emplace_back(command, std::move(action)); }
    // The action of the deepest parsed subcommand, or null.
    const Action* chosen() const;
    // The words of the deepest parsed subcommand ("gpio get"), or "" before one is parsed.
    std::string chosen_name() const;
    Options& options;

private:
    std::vector<std::pair<CLI::App*, Action>> actions_;
};

void add_query_commands(CLI::App& app, Command_Set& set);
void add_register_commands(CLI::App& app, Command_Set& set);
void add_flash_commands(CLI::App& app, Command_Set& set);
void add_backup_commands(CLI::App& app, Command_Set& set);
void add_update_commands(CLI::App& app, Command_Set& set);
void add_rollback_commands(CLI::App& app, Command_Set& set);
void add_passageway_commands(CLI::App& app, Command_Set& set);
void add_capture_commands(CLI::App& app, Command_Set& set);
void add_xu_commands(CLI::App& app, Command_Set& set);

}  // namespace zelkora_tool
