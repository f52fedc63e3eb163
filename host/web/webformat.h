// webformat — numbers shown through their number format, as the grid displays them.
//
// The common Excel format codes: sections for positive;negative;zero;text, digit
// placeholders 0 # ?, thousands separators, percent, scientific notation, quoted and
// escaped literals, colour and locale tags (ignored), and dates and times on the 1900
// serial-day system.
#pragma once
#include <string>

// The number as `format` shows it. `general` is the General-format text of the number, used
// for an empty or "General" format (and the General part of a section).
std::string KVWEB_FORMAT_NUMBER(double value, const std::string &format, const std::string &general);
// A text value through a format's text section ("@" stands for the text).
std::string KVWEB_FORMAT_TEXT(const std::string &text, const std::string &format);
