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
struct KvBatchSink : KvUiSink {
    std::vector<KvUiEvent> log;
    std::vector<int> answers; // consumed from the front
    int message_box(const std::string &title, const std::string &text, unsigned style) override;
    void beep(unsigned type) override;
    void clear()
    {
        log.clear();
        answers.clear();
    }
};
KvBatchSink &KVUI_BATCH(void); // the built-in batch sink

// Texts of a box style, as logged.
std::string KVUI_BUTTONS_TEXT(unsigned style);
std::string KVUI_ICON_TEXT(unsigned style);
