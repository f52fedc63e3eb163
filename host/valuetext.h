// valuetext — texts of values as the host shows them, and the text rules of names.
#pragma once
#include <string>

// A number as Excel's General format shows it: up to 15 significant digits, "1E+20" form
// for very large or small magnitudes.
std::string KVTEXT_NUMBER(double v);
// Reads a whole text as a number (blanks around it allowed); false when it is not one.
bool KVTEXT_TO_NUMBER(const std::string &text, double &out);
std::string KVTEXT_UPPER(const std::string &s);
std::string KVTEXT_TRIM(const std::string &s);
bool KVTEXT_SAME(const std::string &a, const std::string &b); // without regard to case
// Menu and command texts match without regard to case, to the "&" that marks the access
// key, and to blanks around them: "Kestrova" names the menu "&Kestrova".
bool KVTEXT_MENU_SAME(const std::string &a, const std::string &b);
// The text of an error code ("#N/A"), or "" for an unknown code.
std::string KVTEXT_ERROR(int code);
