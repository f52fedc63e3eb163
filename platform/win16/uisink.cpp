// uisink — message boxes and beeps, and the batch sink that logs and answers them.
#include "uisink.h"
#include "win16.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

KvUiSink *g_sink = nullptr; // installed by the host; null = the batch sink

// The buttons of a box type, in the order they stand on the box.
std::vector<int> buttons_of(unsigned style)
{
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
    }
}

int default_button(unsigned style)
{
    std::vector<int> b = buttons_of(style);
    size_t n = (style & MB_DEFMASK) >> 8;
    // The style holds a zero-based button index from bit 8 up. MB_YESNO with MB_DEFBUTTON2 (0x100)
    // gives n = 1, hence IDNO. An index past the last button falls back to the first, which exists
    // because buttons_of never returns an empty list.
    return n < b.size() ? b[n] : b[0];
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Keeps a log entry on one line: a line feed becomes a backslash and an n, and carriage returns
// vanish, so CR LF leaves a single mark.
std::string one_line(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

} // namespace

// Returns the sink installed before, so a caller can put it back later; null brings back the batch
// sink. The sink is not owned here and must outlive its installation.
KvUiSink *KVUI_SET_SINK(KvUiSink *sink)
{
    KvUiSink *old = g_sink;
    g_sink = sink;
    return old;
}

KvUiSink *KVUI_SINK(void)
{
    return g_sink ? g_sink : &KVUI_BATCH();
}

// Built on first use and kept for the life of the program, so its log, answers and script gather
// across calls.
KvBatchSink &KVUI_BATCH(void)
{
    static KvBatchSink batch;
    return batch;
}

std::string KVUI_BUTTONS_TEXT(unsigned style)
{
    std::string out;
    for (int b : buttons_of(style)) {
        if (!out.empty())
            out += ' ';
        out += KVUI_ANSWER_TEXT(b);
    }
    return out;
}

std::string KVUI_ICON_TEXT(unsigned style)
{
    switch (style & MB_ICONMASK) {
    case MB_ICONHAND: return "stop";
    case MB_ICONQUESTION: return "question";
    case MB_ICONEXCLAMATION: return "exclamation";
    case MB_ICONASTERISK: return "information";
    default: return "";
    }
}

std::string KVUI_ANSWER_TEXT(int answer)
{
    switch (answer) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return std::to_string(answer);
    }
}

int KVUI_ANSWER_FROM_TEXT(const std::string &word)
{
    std::string w = lower(trim(word));
    if (w.empty())
        return 0;
    // Drops an id prefix, so idyes and yes mean the same. With a digit behind it the prefix stays,
    // and id6 ends up rejected.
    if (w.compare(0, 2, "id") == 0 && w.size() > 2 && !std::isdigit(static_cast<unsigned char>(w[2])))
        w = w.substr(2);
    for (int id = IDOK; id <= IDNO; id++)
        if (w == lower(KVUI_ANSWER_TEXT(id)))
            return id;
    char *end = nullptr;
    // A bare number works too: 6 is IDYES. The end check rejects 6x, and 0 stays free as the sign
    // of failure.
    long n = std::strtol(w.c_str(), &end, 10);
    if (*end == '\0' && n >= IDOK && n <= IDNO)
        return static_cast<int>(n);
    return 0;
}

int KvBatchSink::message_box(const std::string &title, const std::string &text, unsigned style)
{
    KvUiEvent e;
    e.kind = "box";
    e.title = title;
    e.text = text;
    e.buttons = KVUI_BUTTONS_TEXT(style);
    e.icon = KVUI_ICON_TEXT(style);
    e.answer = default_button(style);
    if (!answers.empty()) {
        int wanted = answers.front();
        // The answer is used up even when the box has no such button, so later answers stay paired
        // with later boxes. A Yes waiting for an OK box yields OK and a note in the log.
        answers.erase(answers.begin());
        bool usable = false;
        for (int b : buttons_of(style))
            usable = usable || b == wanted;
        if (usable)
            e.answer = wanted;
        else
            e.note = "scripted answer " + KVUI_ANSWER_TEXT(wanted) + " is not a button of this box";
    }
    log.push_back(e);
    return e.answer;
}

void KvBatchSink::beep(unsigned type)
{
    KvUiEvent e;
    e.kind = "beep";
    // Tested before the mask, which would turn this value into an icon without a name.
    if (type == 0xFFFFFFFFu)
        e.icon = "speaker";
    else
        e.icon = type & MB_ICONMASK ? KVUI_ICON_TEXT(type) : "default";
    log.push_back(e);
}

// Splits each line into a verb and the rest. Lines with box feed answers; other verbs go to script
// with their line number. A bad box answer ends the reading with false, and entries from earlier
// lines stay in.
bool KvBatchSink::add_script(const std::string &text, std::string *error)
{
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        size_t gap = line.find_first_of(" \t");
        std::string verb = lower(line.substr(0, gap));
        std::string rest = gap == std::string::npos ? "" : trim(line.substr(gap));
        if (verb != "box") {
            script.push_back({number, verb, rest});
            continue;
        }
        int answer = KVUI_ANSWER_FROM_TEXT(rest);
        if (!answer) {
            if (error)
                *error = "line " + std::to_string(number) + ": \"" + rest + "\" is not a box answer";
            return false;
        }
        answers.push_back(answer);
    }
    return true;
}

bool KvBatchSink::load_script(const std::string &path, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error)
            *error = "cannot read " + path;
        return false;
    }
    std::ostringstream all;
    // Binary mode can leave CR LF in place; add_script trims the CR. An empty file only sets the
    // fail bit of the string stream and counts as an empty script, which succeeds.
    all << in.rdbuf();
    return add_script(all.str(), error);
}

// A box titled Error with a stop icon, an OK button and the text Disk full becomes [Error] (stop;
// OK) Disk full -> OK. For kinds other than box and beep the answer prints as a number, and 0 is
// left out.
std::string KVUI_FORMAT_EVENT(const KvUiEvent &e)
{
    std::string out;
    if (e.kind == "box") {
        out = "[" + one_line(e.title) + "] (";
        if (!e.icon.empty())
            out += e.icon + "; ";
        out += e.buttons + ") " + one_line(e.text) + " -> " + KVUI_ANSWER_TEXT(e.answer);
    } else if (e.kind == "beep") {
        out = "beep (" + e.icon + ")";
    } else {
        out = e.kind;
        if (!e.title.empty())
            out += " [" + one_line(e.title) + "]";
        if (!e.text.empty())
            out += " " + one_line(e.text);
        if (e.answer)
            out += " -> " + std::to_string(e.answer);
    }
    if (!e.note.empty())
        out += "  (" + e.note + ")";
    return out;
}

extern "C" int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style)
{
    // Windows titles a box without a caption "Error".
    return KVUI_SINK()->message_box(caption ? caption : "Error", text ? text : "", style);
}

extern "C" BOOL MessageBeep(UINT type)
{
    KVUI_SINK()->beep(type);
    return TRUE;
}
