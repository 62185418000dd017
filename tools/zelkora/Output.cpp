// SPDX-License-Identifier: LicenseRef-zelkora
// Data on standard output, messages on standard error.
#include "Output.h"

#include <cstdio>
#include <iostream>

namespace zelkora_tool {

// Sends results to standard output and messages to standard error, and picks the action to run. A
// command starts its JSON with document, adds its own fields and hands it to emit with the text
// form; emit prints one of the two.
nlohmann::json document(const std::string& command) {
    return nlohmann::json{{"version", kJsonVersion}, {"command", command}};
}

void emit(const Options& options, const nlohmann::json& doc, const std::string& text) {
    // The replace handler substitutes invalid UTF-8 in a string; the default handler would throw.
    if (options.json)
        std::cout << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    else
        std::cout << text;
    std::cout.flush();
}

void emit_line(const nlohmann::json& doc) {
    std::cout << doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    std::cout.flush();
}

void message(const std::string& text) {
    std::cerr << "zelkora: " << text << '\n';
    std::cerr.flush();
}

void emit_error(const std::string& command, const std::string& text, int exit_code) {
    nlohmann::json doc = document(command);
    // A command line that named no command has none to tell.
    if (command.empty()) doc.erase("command");
    doc["error"] = text;
    doc["exit_code"] = exit_code;
    emit_line(doc);
}

std::string Command_Set::chosen_name() const {
    std::string name;
    size_t depth = 0;
    for (const auto& entry : actions_) {
        const CLI::App* command = entry.first;
        if (!command->parsed()) continue;
        std::vector<std::string> words;
        for (const CLI::App* a = command; a != nullptr && a->get_parent() != nullptr; a = a->get_parent())
            words.insert(words.begin(), a->get_name());
        if (words.size() <= depth) continue;
        depth = words.size();
        name.clear();
        for (const std::string& w : words) name += (name.empty() ? "" : " ") + w;
    }
    return name;
}

// Parsing "xu get" marks both xu and get as parsed, so the command with the longest chain of
// parents wins.
const Action* Command_Set::chosen() const {
    const Action* best = nullptr;
    size_t depth = 0;
    for (const auto& [command, action] : actions_) {
        if (!command->parsed()) continue;
        size_t d = 0;
        for (const CLI::App* a = command; a != nullptr; a = a->get_parent()) ++d;
        if (d > depth) {
            best = &action;
            depth = d;
        }
    }
    return best;
}

}  // namespace zelkora_tool
