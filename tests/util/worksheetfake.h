// worksheetfake — the worksheet opener the INI tests see (defined in excel_test.cpp): it records
// every path READ_INI_FILE hands it, in order.
#pragma once
#include <string>
#include <vector>

extern std::vector<std::string> INI_OPENED;
