#include "Output.h"
namespace zelkora_tool {
void add_update_commands(CLI::App&, Command_Set&) {}
void add_backup_commands(CLI::App&, Command_Set&) {}
}
