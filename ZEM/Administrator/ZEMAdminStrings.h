#pragma once

#include <string>

// The administrator's string table, by the ids its dialogs ask for. An id without an entry gives the empty
// text.
std::string LoadResourceString(int id);
