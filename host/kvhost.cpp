// kvhost — the spreadsheet program under the add-in, driven from the command line.
//
//   kvhost [--root DIR] [--answers FILE] [--addin FILE] [--no-addin] COMMAND ...
// The workspace root is drive C: (default $KVHOST_ROOT, else ~/.local/share/kestrova);
// the add-in lives in C:\KESTROVA\. Every run ends with the log of the message boxes shown.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/addin.h"
#include "host/bookfile.h"
#include "host/formula/formula.h"
#include "host/hostctx.h"
#include "host/menubar.h"
#include "host/registry.h"
#include "host/services.h"
#include "host/workbook.h"
#include "host/xlvalue.h"
#include "platform/win16/uisink.h"
#ifdef KV_HAVE_WEB
#include "host/web/serve.h"
#include "host/web/webmodel.h"
#endif

namespace {
// Turns one command line into one run of the spreadsheet program. main fills Options, looks the
// command up in k_commands and returns its function's result as the exit code; 2 stands for a
// wrong command line and 1 for a failed run, while serve passes on the server's own code. The cmd
// functions share one course: they read their own words from args, set files where they need
// books, call start to bring up workspace, books and add-in, work on the host's global state, and
// call finish.
struct Options {
    std::string root;
    std::string answers;
    std::string addin;
    bool no_addin = false;         // run the spreadsheet alone
    std::vector<std::string> args; // the command's own words
    std::vector<std::string> files; // files to open first (run, eval, cells)
};

// Options comes by non-const reference, because several commands derive files from args before
// they call start.
struct CommandEntry {
    const char *name;
    const char *usage;
    int (*run)(Options &);
};

// Sets up the workspace and loads the add-in; false after saying why.
bool start(Options &o)
{
    std::string error;
    if (!KVHOST_SETUP(o.root, error)) {
        fprintf(stderr, "kvhost: %s\n", error.c_str());
        return false;
    }
    // The answers are loaded before any book or the add-in, so they are in place for boxes that
    // come up while those load.
    if (!o.answers.empty() && !KVUI_BATCH().load_script(o.answers, &error)) {
        fprintf(stderr, "kvhost: answers: %s\n", error.c_str());
        return false;
    }
    // Files come first, so that the add-in's start-up sees them open; the program starts
    // with an empty book only when it opens none.
    for (const std::string &f : o.files)
        if (!KVFILE_OPEN(f, error)) {
            fprintf(stderr, "kvhost: %s\n", error.c_str());
            return false;
        }
    if (o.files.empty())
        KVWS_STARTUP_BOOK();
    if (o.no_addin)
        return true;
    if (!KVADDIN_LOAD(o.addin, error)) {
        fprintf(stderr, "kvhost: %s\n", error.c_str());
        return false;
    }
    return true;
}

// Closes the add-in and prints every box the run showed.
void finish(void)
{
    // Unloading comes first so that boxes shown during it are still in the printed log. Commands
    // also call this after a failed start and with --no-addin, so it runs without a loaded add-in
    // too.
    KVADDIN_UNLOAD();
    const auto &log = KVUI_BATCH().log;
    if (log.empty())
        return;
    printf("message boxes:\n");
    for (const KvUiEvent &e : log)
        printf("  %s\n", KVUI_FORMAT_EVENT(e).c_str());
}

int cmd_menus(Options &o)
{
    if (!start(o))
        return 1;
    // The listing is fetched while the add-in is still loaded, since finish unloads it.
    fputs(KVBARS_LISTING().c_str(), stdout);
    finish();
    return 0;
}

int cmd_registered(Options &o)
{
    if (!start(o))
        return 1;
    fputs(KVREG_LISTING().c_str(), stdout);
    finish();
    return 0;
}

int cmd_command(Options &o)
{
    // Checked before start, so a wrong call leaves without setting up the workspace.
    if (o.args.size() != 2) {
        fprintf(stderr, "usage: kvhost command MENU COMMAND\n");
        return 2;
    }
    if (!start(o))
        return 1;
    std::string error;
    bool ok = KVHOST_RUN_COMMAND(o.args[0], o.args[1], error);
    if (!ok)
        fprintf(stderr, "kvhost: %s\n", error.c_str());
    finish();
    return ok ? 0 : 1;
}

// The folder of the examples: --examples DIR, else <repo>/examples found from kvhost's own
// place in the build tree (<repo>/build/<kind>/bin/kvhost). Empty when neither holds the demo.
std::string examples_folder(const std::string &given)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // A folder given by hand is taken or refused as it stands; there is no search after it.
    if (!given.empty())
        return fs::exists(fs::path(given) / "iris" / "IRIS.XLSX", ec) ? fs::absolute(given, ec).string() : "";
    // Linux gives the running program's own path here. If that cannot be read, ec is set and the
    // loop below does not run.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // From /r/build/x/bin/kvhost the tries are /r/build/x/bin, /r/build/x, /r/build and then /r,
    // where the examples lie. The root folder itself is not tried.
    for (fs::path p = exe.parent_path(); !ec && !p.empty() && p != p.root_path(); p = p.parent_path())
        if (fs::exists(p / "examples" / "iris" / "IRIS.XLSX", ec))
            return (p / "examples").string();
    return "";
}

// The iris demo: the committed example is copied into the workspace first, because running a
// macro changes its books and `run` writes changed books back to their files.
int cmd_demo(Options &o)
{
    namespace fs = std::filesystem;
    std::string examples_given, out_given;
    for (size_t i = 0; i < o.args.size(); i++) {
        if ((o.args[i] == "--examples" || o.args[i] == "--out") && i + 1 < o.args.size()) {
            (o.args[i] == "--examples" ? examples_given : out_given) = o.args[i + 1];
            i++;
        } else {
            fprintf(stderr, "usage: kvhost demo [--examples DIR] [--out DIR]\n");
            return 2;
        }
    }
    std::string examples = examples_folder(examples_given);
    if (examples.empty()) {
        if (examples_given.empty())
            fprintf(stderr, "kvhost: demo: cannot find the examples folder; give it with --examples DIR\n");
        else
            fprintf(stderr, "kvhost: demo: %s holds no iris/IRIS.XLSX\n", examples_given.c_str());
        return 1;
    }
    fs::path out = out_given.empty() ? fs::path(examples).parent_path() / "out" : fs::path(out_given);
    fs::path saved = fs::absolute(out) / "iris-predicted.xlsx";
    fs::path work = fs::absolute(o.root) / "IRISDEMO";
    // ec carries the first failure through the steps below: once it is set the rest are skipped,
    // and the message after them names that cause.
    std::error_code ec;
    fs::create_directories(out, ec);
    if (!ec)
        fs::create_directories(work, ec);
    for (const char *f : {"IRIS.XLSX", "DEMO.XLM"})
        if (!ec)
            fs::copy_file(fs::path(examples) / "iris" / f, work / f, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fprintf(stderr, "kvhost: demo: cannot prepare %s and %s: %s\n", work.c_str(), out.c_str(),
                ec.message().c_str());
        return 1;
    }
    o.files = {(work / "IRIS.XLSX").string(), (work / "DEMO.XLM").string()};
    printf("kvhost demo: creating Expert IRIS.NET (4 inputs, 4 hidden, 1 output), training on 81 iris rows with "
           "24 unseen rows and auto-stop, asking 45 test rows\n");
    // stdout may be fully buffered when it is not a terminal; the flush puts the line out before
    // the run itself starts.
    fflush(stdout);
    if (!start(o)) {
        finish();
        return 1;
    }
    // A stopped macro or a missing accuracy clears ok but does not end the run, so saving is still
    // tried and every problem gets its own message.
    bool ok = true;
    std::string message, error;
    if (!KVCTX_RUN_MACRO("DEMO.XLM!A2", message)) {
        fprintf(stderr, "kvhost: the macro DEMO.XLM!A2 stopped: %s\n", message.c_str());
        ok = false;
    }
    KvSheet *iris = KVWS_FIND_SHEET("IRIS.XLS");
    KvBook *book = nullptr;
    KV_VALUE accuracy;
    // book is filled in by this lookup. If the sheet is not found it stays null, which the save
    // step below reports as IRIS.XLS not being open.
    if (iris && KVWS_SHEET_BY_ID(iris->id, &book))
        accuracy = kv_value_of(KVCTX(), kv_eval_text(KVCTX(), "=ACCURACY", iris->id, 0, 0, nullptr));
    if (accuracy.type == KV_NUM)
        printf("accuracy on the 45 test rows: %.2f %%\n", accuracy.num);
    else {
        fprintf(stderr, "kvhost: demo: the cell ACCURACY of IRIS.XLS holds no number (%s)\n",
                KVCTX_VALUE_TEXT(accuracy).c_str());
        ok = false;
    }
    if (!book || !KVFILE_SAVE(*book, saved.string(), error)) {
        fprintf(stderr, "kvhost: cannot save %s: %s\n", saved.c_str(), book ? error.c_str() : "IRIS.XLS is not open");
        ok = false;
    } else
        printf("saved the workbook with its predictions as %s\n", saved.c_str());
    finish();
    return ok ? 0 : 1;
}

// Splits "FILE!RANGE" at the "!" after which the file part names an existing file.
bool split_book_range(const std::string &text, std::string &file, std::string &range)
{
    // File names may hold a "!" themselves, so each one is tried from the left: for "A!B.XLSX!C3"
    // first "A", then "A!B.XLSX". If both files exist the shorter name wins.
    for (size_t i = text.find('!'); i != std::string::npos; i = text.find('!', i + 1))
        if (FILE *f = fopen(text.substr(0, i).c_str(), "rb")) {
            fclose(f);
            file = text.substr(0, i);
            range = text.substr(i + 1);
            return true;
        }
    // No split fits, so the whole text is the file and the range is empty; cmd_cells then prints
    // the whole sheet.
    file = text;
    range.clear();
    return false;
}

int cmd_run(Options &o)
{
    std::string macro, save_as;
    std::vector<std::string> files;
    for (size_t i = 0; i < o.args.size(); i++) {
        // An option that comes last without its value fails this test and is reported as unknown
        // by the next one.
        if ((o.args[i] == "--macro" || o.args[i] == "--save-as") && i + 1 < o.args.size()) {
            std::string &value = o.args[i] == "--macro" ? macro : save_as;
            value = o.args[i + 1];
            i++;
        }
        else if (o.args[i].rfind("--", 0) == 0) {
            fprintf(stderr, "kvhost: run: unknown option %s\n", o.args[i].c_str());
            return 2;
        } else
            files.push_back(o.args[i]);
    }
    o.files = files;
    if (!start(o)) {
        finish();
        return 1;
    }
    bool ok = true;
    std::string message;
    // A macro that stops makes the exit code 1, but the saving below still takes place.
    if (!macro.empty() && !KVCTX_RUN_MACRO(macro, message)) {
        fprintf(stderr, "kvhost: the macro %s stopped: %s\n", macro.c_str(), message.c_str());
        ok = false;
    }
    // Changed workbooks are written back to their files; --save-as writes the first file's book.
    std::string error;
    // With --save-as just that one book is written here; other changed books are not saved back.
    if (!save_as.empty()) {
        KvBook *first = nullptr;
        // Books are matched by real_name against the file name without its folder: /tmp/A.XLSX
        // looks for A.XLSX. With no files or no match the active book is saved instead.
        for (auto &b : KVWS().books)
            if (!files.empty() && b->real_name == std::filesystem::path(files[0]).filename().string())
                first = b.get();
        if (!first)
            first = KVWS_ACTIVE_BOOK();
        if (!first || !KVFILE_SAVE(*first, save_as, error)) {
            fprintf(stderr, "kvhost: cannot save %s: %s\n", save_as.c_str(), error.c_str());
            ok = false;
        } else
            printf("saved %s as %s\n", first->name.c_str(), save_as.c_str());
    } else
        for (auto &b : KVWS().books)
            if (b->changed && !b->host_path.empty()) {
                if (!KVFILE_SAVE(*b, b->host_path, error)) {
                    fprintf(stderr, "kvhost: cannot save %s: %s\n", b->host_path.c_str(), error.c_str());
                    ok = false;
                } else
                    printf("saved %s (%s)\n", b->name.c_str(), b->host_path.c_str());
            }
    finish();
    return ok ? 0 : 1;
}

int cmd_eval(Options &o)
{
    if (o.args.size() != 2) {
        fprintf(stderr, "usage: kvhost eval BOOK \"=FORMULA\"\n");
        return 2;
    }
    o.files = {o.args[0]};
    if (!start(o)) {
        finish();
        return 1;
    }
    KvSheet *s = KVWS_ACTIVE_SHEET();
    std::string error;
    KV_VALUE v = kv_value_of(KVCTX(), kv_eval_text(KVCTX(), o.args[1].c_str(), s->id, 0, 0, &error));
    if (!error.empty())
        fprintf(stderr, "kvhost: %s\n", error.c_str());
    printf("%s\n", KVCTX_VALUE_TEXT(v).c_str());
    finish();
    return error.empty() ? 0 : 1;
}

int cmd_cells(Options &o)
{
    std::string file, range;
    // The comma drops the result of split_book_range, since a text without a range is a valid
    // call; only an empty file name is refused.
    if (o.args.size() != 1 || (split_book_range(o.args[0], file, range), file.empty())) {
        fprintf(stderr, "usage: kvhost cells BOOK!RANGE\n");
        return 2;
    }
    o.files = {file};
    if (!start(o)) {
        finish();
        return 1;
    }
    KvSheet *s = KVWS_ACTIVE_SHEET();
    KV_VALUE ref;
    bool ok = true;
    // A cell key holds the column in its low eight bits and the row above them: key 1026 is row 4,
    // column 2, both counted from 0. Each stored cell becomes an area of its own.
    if (range.empty()) {
        // The whole first sheet.
        for (auto &[key, cell] : s->cells)
            ref.areas.push_back(KV_AREA{s->id, (uint16_t)(key >> 8), (uint16_t)(key >> 8), (uint16_t)(key & 0xFF),
                                        (uint16_t)(key & 0xFF)});
    } else if (!kv_parse_reference(KVCTX(), range.c_str(), false, s->id, 0, 0, &ref) &&
               !kv_parse_reference(KVCTX(), range.c_str(), true, s->id, 0, 0, &ref)) {
        // Reached only when both readings of the text fail, the one with the flag false and the
        // one with it true.
        fprintf(stderr, "kvhost: %s is not a range\n", range.c_str());
        ok = false;
    }
    // After a bad range the loop runs over an empty list, so no cell is printed and finish is
    // still reached.
    for (const KV_AREA &a : ok ? ref.areas : std::vector<KV_AREA>()) {
        KvSheet *sheet = KVWS_SHEET_BY_ID(a.sheet);
        for (int r = a.row1; sheet && r <= a.row2; r++)
            for (int c = a.col1; c <= a.col2; c++) {
                auto it = sheet->cells.find(KVCELL_KEY(r, c));
                if (it == sheet->cells.end())
                    continue;
                XLOPER v = KVCELL_VALUE(*sheet, r, c);
                std::string value = KVCTX_VALUE_TEXT(KVCTX_FROM_XLOPER(v));
                // Must come after the text has been copied into value; each XLOPER taken from
                // KVCELL_VALUE is released in the same pass of the loop.
                KVX_FREE(v);
                std::string line = kv_column_letters((uint16_t)c) + std::to_string(r + 1) + "\t" + value;
                if (!it->second.formula.empty())
                    line += "\t" + KVCTX_CELL_TEXT(*sheet, r, c);
                printf("%s\n", line.c_str());
            }
    }
    finish();
    return ok ? 0 : 1;
}

#ifdef KV_HAVE_WEB
// The workbench in a browser: runs until Ctrl-C or SIGTERM and saves nothing by itself.
int cmd_serve(Options &o)
{
    int port = 0;
    std::vector<std::string> files;
    for (size_t i = 0; i < o.args.size(); i++) {
        if (o.args[i] == "--port" && i + 1 < o.args.size()) {
            char *end = nullptr;
            long p = strtol(o.args[i + 1].c_str(), &end, 10);
            // *end is not zero when characters follow the number, so "80x" is refused. A number
            // too big for long comes back as LONG_MAX and fails the range test.
            if (!end || *end || p < 0 || p > 65535) {
                fprintf(stderr, "kvhost: serve: --port needs a number from 0 to 65535\n");
                return 2;
            }
            port = (int)p;
            i++;
        } else if (o.args[i].rfind("--", 0) == 0) {
            fprintf(stderr, "kvhost: serve: unknown option %s\n", o.args[i].c_str());
            return 2;
        } else
            files.push_back(o.args[i]);
    }
    o.files = files;
    if (!start(o)) {
        finish();
        return 1;
    }
    KvWebOptions w;
    w.root = o.root;
    w.port = port;
    int rc = kv_web_serve(w, KV_WEB_HOST_MODEL());
    finish();
    return rc;
}
#endif

// main compares the names exactly, with upper and lower case distinct. Without KV_HAVE_WEB there
// is no serve entry, and the word is then reported as an unknown command.
const CommandEntry k_commands[] = {
    {"menus", "menus                     the bars and menus the add-in built", cmd_menus},
    {"registered", "registered                the procedures the add-in registered", cmd_registered},
    {"command", "command MENU COMMAND      runs a menu command by its texts", cmd_command},
    {"demo", "demo [--examples DIR] [--out DIR]   trains, asks and scores the iris Expert", cmd_demo},
    {"run", "run FILE... [--macro BOOK!START] [--save-as FILE]   opens, runs a macro, saves", cmd_run},
    {"eval", "eval BOOK \"=FORMULA\"      the formula's value on the book's first sheet", cmd_eval},
    {"cells", "cells BOOK!RANGE          the cells of a range (value, formula)", cmd_cells},
#ifdef KV_HAVE_WEB
    {"serve", "serve [--port N] [FILE...] the workbench in a browser on 127.0.0.1", cmd_serve},
#endif
};

void usage(void)
{
    fprintf(stderr, "usage: kvhost [--root DIR] [--answers FILE] [--addin FILE] [--no-addin] COMMAND ...\ncommands:\n");
    for (const CommandEntry &c : k_commands)
        fprintf(stderr, "  %s\n", c.usage);
}
} // namespace

int main(int argc, char **argv)
{
    Options o;
    o.root = KVHOST_DEFAULT_ROOT();
    o.addin = KVHOST_DEFAULT_ADDIN();
    std::string command;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        // The four host options are recognised on either side of the command. Any other word
        // starting with "--" after the command goes to args unread, so "run A.XLSX --macro M"
        // leaves three words there for cmd_run to sort out.
        if (!command.empty() && a.rfind("--", 0) == 0 && a != "--root" && a != "--answers" && a != "--addin" &&
            a != "--no-addin") {
            o.args.push_back(a); // the command's own options
            continue;
        }
        if ((a == "--root" || a == "--answers" || a == "--addin") && !has_value) {
            fprintf(stderr, "kvhost: %s needs a value\n", a.c_str());
            return 2;
        }
        if (a == "--root")
            o.root = argv[++i];
        else if (a == "--answers")
            o.answers = argv[++i];
        else if (a == "--addin")
            o.addin = argv[++i];
        else if (a == "--no-addin")
            o.no_addin = true;
        else if (command.empty())
            command = a;
        else
            o.args.push_back(a);
    }
    for (const CommandEntry &c : k_commands)
        if (command == c.name)
            return c.run(o);
    // An empty command means none was given, so only the usage is printed.
    if (!command.empty())
        fprintf(stderr, "kvhost: unknown command %s\n", command.c_str());
    usage();
    return 2;
}
