#pragma once
// One line on the program's standard output (its log file): what happened, and to
// which name.
#include <string_view>

void ipcLog(std::string_view what, std::string_view name);
