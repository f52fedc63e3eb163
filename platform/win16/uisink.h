// The UI sink: where everything a user must see or answer goes.
//
// The host installs one (batch for scripts and tests, web for the workbench). With
// none installed, the batch sink below answers.
#pragma once
#include <string>
#include <vector>

// One thing the user was shown.
struct KvUiEvent {
    std::string kind;    // "box", "beep", later "dialog", "waiting", ...
    std::string title;   // box title
    std::string text;    // exact text shown
    std::string buttons; // "OK", "OK Cancel", "Yes No", "Yes No Cancel", "Abort Retry Ignore", "Retry Cancel"
    std::string icon;    // "stop", "question", "exclamation", "information" or empty
    int answer = 0;      // the button pressed (IDOK ...)
    std::string note;    // what the sink had to decide on its own (a scripted answer it could not use), or empty
};

// One line of an answer script that the batch sink does not use itself (dialog fields,
// "esc after N", ...): kept in order for whoever reads them.
struct KvScriptLine {
    int number = 0;    // line number in the script, from 1
    std::string verb;  // first word, lower case
    std::string rest;  // the rest of the line, trimmed
};

struct KvUiSink {
    virtual ~KvUiSink() = default;
    // Shows a message box and returns the button pressed.
    virtual int message_box(const std::string &title, const std::string &text, unsigned style) = 0;
    virtual void beep(unsigned type) = 0;
};

// The sink used from now on; null restores the built-in batch sink. Returns the previous one.
KvUiSink *KVUI_SET_SINK(KvUiSink *sink);
KvUiSink *KVUI_SINK(void);

// The batch sink: logs every event; answers from a queue of scripted answers, otherwise with
// the box's default button (the first, or the one MB_DEFBUTTONn names).
//
// Answer script, one instruction a line; blank lines and lines starting with '#' are skipped:
//   box IDNO        the next message box is answered with No
//   box 7           the same, by number
//   box No          the same, by the button's text (case does not matter)
// Every other line goes, in order, to `script` for the parts of the host that read it.
// An answer that is not a button of the box it meets is not used: the box takes its default
// button and the event's note says so.
struct KvBatchSink : KvUiSink {
    std::vector<KvUiEvent> log;
    std::vector<int> answers;         // consumed from the front
    std::vector<KvScriptLine> script; // script lines the sink does not use itself, in order
    int message_box(const std::string &title, const std::string &text, unsigned style) override;
    void beep(unsigned type) override;
    // Adds the instructions of a script text; false (with *error set to "line N: ...") on a
    // "box" line whose answer is not a button name or number. Lines before it are kept.
    bool add_script(const std::string &text, std::string *error = nullptr);
    // Same, from a file; false when it cannot be read ("cannot read FILE").
    bool load_script(const std::string &path, std::string *error = nullptr);
    void clear()
    {
        log.clear();
        answers.clear();
        script.clear();
    }
};
KvBatchSink &KVUI_BATCH(void); // the built-in batch sink

// Texts of a box style, as logged.
std::string KVUI_BUTTONS_TEXT(unsigned style);
std::string KVUI_ICON_TEXT(unsigned style);
std::string KVUI_ANSWER_TEXT(int answer); // "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"; else the number
int KVUI_ANSWER_FROM_TEXT(const std::string &word); // "IDNO", "No", "7" -> 7; 0 when not an answer

// One readable line for an event, as the host prints the log:
//   [Kestrova Error] (exclamation; OK) Unable To Allocate... -> OK
//   beep (exclamation)
// Line breaks in a text show as "\n". Kinds added later print as "kind [title] text -> answer".
std::string KVUI_FORMAT_EVENT(const KvUiEvent &event);
