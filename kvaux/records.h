// records — the settings records every part of the add-in shares.
//
// One definition for all libraries: the add-in owns one global instance of each (plus the
// working copies TEMP_TRAIN, TEMP_RECALLSTRUCT, TEMP_CHARTSTRUCT and the saved copies
// OLD_ALGOSTRUCT, OLD_MB_STRUCT, OLD_HIST_STRUCT) and passes them by address to kvaux, kvmesh,
// kvlearn and kvfile. The type names are the record names; the add-in's instances need names
// of their own (CURRENTRECALL and TRAINRECALL are the two instances of RECALLSTRUCT).
//
// Field order and widths are fixed: seven records (NETSIZES_STRUCT, MB_STRUCT, both recall
// instances, TRAINPARSTRUCT, HISTSTRUCT, ALGOSTRUCT) travel with the Expert file, written
// field by field, little-endian, in these widths. A "flag" is a u16 holding 0 or 1. Text
// fields are NUL-terminated inside their arrays; the array size is the size given here.
#pragma once
#include <cstdint>

// ---- user activation library -------------------------------------------------------------
// The three exports of a user library ("TakeDerivative", "ActivationFunction",
// "GetFunctionName"). Windows library exports pop their own arguments; natively they are
// plain functions. Activation and derivative both take a node's summed input.
typedef float (*KV_ACTIVATION_FN)(float net_input);
typedef float (*KV_DERIVATIVE_FN)(float net_input);
// Sets the activation's name (9 characters of room) and its range, low end below high end.
typedef void (*KV_NAME_FN)(char *name, float *low_scale, float *high_scale);

// Algorithm and activation codes of ALGOSTRUCT.
enum {
    KV_ALGO_BACKPERC = 101,
    KV_ALGO_BACKPROP = 102,
    KV_ACT_GAUSSIAN = 104,
    KV_ACT_HTAN = 105,
    KV_ACT_FASTHTAN = 106,
    KV_ACT_USER = 107,
    KV_ACT_SIGMOID = 108,
};

// ---- the Expert: name, shape, training state, notes (saved with the Expert) --------------
struct NETSIZES_STRUCT {
    char password[14];        // at most 13 characters; empty = no password
    char netname[27];         // 8.3 name ending in ".NET", at most 12 characters
    uint16_t hidden_layers;   // 0 to 7
    uint16_t layer_nodes[9];  // [0] inputs, [1..hidden_layers] hidden sizes, [hidden_layers+1] outputs
    uint16_t connect_in_out;  // flag: inputs also linked straight to the outputs
    uint16_t custom_hidden;   // flag: the user gives the hidden sizes (hidden-layer dialog follows create)
    float train_error;        // percent, after the last training
    float unseen_error;       // percent, after the last training
    int32_t cycles;           // training cycles run so far
    char notes[190];          // at most 189 characters
    char saved_date[11];      // date text of the Expert file, filled on open
    char saved_time[9];       // time text of the Expert file
    int32_t total_train_time; // seconds, summed over all trainings; the netsize defaults keep it
    uint16_t store_tag;       // the file store's own; the add-in never reads it
};

// ---- learning algorithm and activation function (saved with the Expert) -------------------
struct ALGOSTRUCT {
    KV_DERIVATIVE_FN derivative_fn; // user library's "TakeDerivative", else null
    KV_ACTIVATION_FN activation_fn; // user library's "ActivationFunction", else null
    KV_NAME_FN name_fn;             // user library's "GetFunctionName", else null
    uint16_t aux_library;           // second library handle, released with user_library
    uint16_t user_library;          // the loaded user activation library, 0 = none
    char algorithm_name[10];        // "BACKPERC" or "BACKPROP"
    char activation_name[9];        // "GAUSSIAN", "HTAN", "FASTHTAN", "SIGMOID" or the library's name
    char library_file[13];          // 8.3 file name of the user library
    float low_scale;                // activation range: data are scaled into [low_scale, high_scale]
    float high_scale;
    uint16_t algorithm;             // KV_ALGO_...
    uint16_t activation;            // KV_ACT_...
    float lambda;                   // "LAMBDA" of KV_SET, for the learning engine; 0.25 at start
};

// ---- training parameters (saved with the Expert; TEMP_TRAIN is the working copy) ----------
struct TRAINPARSTRUCT {
    uint16_t train_chart;         // flag: live training chart
    int32_t stop_cycles;          // stop after this many cycles
    float stop_error;             // stop at this error in percent (unseen error with use_unseen)
    int32_t time_limit;           // seconds: hours*3600 + minutes*60 + seconds, set by the time dialog
    uint16_t time_hours;          // 0 to 99
    uint16_t time_minutes;        // 0 to 59
    uint16_t time_seconds;        // 0 to 59
    float learning_rate;          // in use
    float user_learning_rate;     // as typed
    uint16_t learning_rate_fixed; // flag: the typed rate differs from the one in use by more than 0.009
    char train_file[31];          // workbook/sheet of the training data
    uint16_t use_unseen;          // flag: train with TRAINRECALL's unseen data, stop on its error
    uint16_t auto_stop;           // flag: stop by itself at the best unseen error
    char train_ranges[1200];      // up to 24 ranges of one sheet, joined by the list separator
    uint16_t auto_learn;          // flag
    uint16_t train_rows;          // rows of the training range, both min/max rows included
    uint16_t cache_columns;       // inputs + outputs when the training caches were built
    uint16_t auto_save;           // flag
    float outlier_weighting;
    float direct_emphasis;
};

// ---- ask data (CURRENTRECALL) and unseen data (TRAINRECALL); both saved with the Expert ----
struct RECALLSTRUCT {
    char data_file[27];      // workbook/sheet of the data
    char data_path[110];     // directory of that workbook
    uint8_t ask_format;      // 0 STANDARD, 1 SYMASNUM, 2 UNSCALED, 3 OUTHIDDEN
    char data_ranges[1200];  // the ranges, joined by the list separator
    uint16_t ranges_set;     // flag: the ranges were given and accepted
    uint16_t data_rows;      // rows of the data range
};

// ---- history settings (saved with the Expert) ---------------------------------------------
struct HISTSTRUCT {
    int32_t record_every;        // a history line every so many cycles, 1 to 1000
    uint16_t record_on;          // flag: "RECORD SWITCH"
    uint16_t record_weights;     // flag: "RECORD WEIGHTS TOO"
    int32_t cycles_since_record; // cycles since the last history line
};

// ---- working mode (saved with the Expert; also the whole of "Kestrova.set") ---------------
struct MB_STRUCT {
    uint16_t auto_expert;  // 1 "AUTO_EXPERT", 0 "PROFESSIONAL"
    uint16_t switch_tasks; // flag: let other tasks run while training
    uint16_t quick_exit;   // flag: "QUICK_EXIT_FLAG"
    uint16_t spare;        // read by nothing; stored and read with the other three
};

// ---- how weights are shown on a worksheet ----------------------------------------------------
struct TRANSFER_WGTS {
    uint16_t all_weights; // flag: every weight of the Expert
    uint16_t one_node;    // flag: only the links of one node
    uint16_t node;        // the node for one_node
};

// ---- chart choice (TEMP_CHARTSTRUCT is the working copy) ---------------------------------------
struct CHARTSTRUCT {
    uint16_t chart_kind;       // 102 to 109, the radio buttons of the chart box
    char chart_columns[1200];  // columns or ranges to chart
    char chart_file[27];       // workbook/sheet of the charted data; empty = no chart yet
    char chart_netname[27];    // the Expert the charts were made for
    uint16_t chart_count;      // running number of the chart being built
    char chart_title[40];      // title of the chart being built
    uint16_t chart_rows;       // data rows while a chart is prepared, else 0
    uint16_t chart_node;       // node of the weights chart
};

// ---- sensitivity chart ----------------------------------------------------------------------------
struct SENSESTRUCT {
    uint16_t num_inputs;      // inputs to vary, 1 to min(4, inputs)
    uint16_t input_number[4]; // input number of each varied input
    float interval[4];        // interval of each varied input
    char input_name[4][8];    // a name for each varied input
    uint16_t output_number;   // the output to chart
    char output_name[8];
    uint16_t num_points;      // points per curve: odd, 3 to 201
};

// ---- measuring accuracy ---------------------------------------------------------------------------
struct ACCUSTRUCT {
    float low_actual;         // "LOW LIMIT ON ACTUALS"
    float high_actual;        // "HIGH LIMIT ON ACTUALS"
    float tolerance;          // "NEARNESS" / "TOLERANCE"
    uint16_t accu_used;       // flag: the fields above were filled once and are shown again
    char actual_range[45];
    char predicted_range[45];
    char predicted_file[27];
    char actual_file[27];
};

// ---- isolating bad predictions --------------------------------------------------------------------
struct ISOSTRUCT {
    float tolerance;
    char actual_file[27];
    char predicted_file[27];
    char input_file[27];
    char actual_range[45];
    char predicted_range[45];
    char input_range[45];
};

// ---- best-net search state (no default function touches it) ------------------------------------------
struct TNTSTRUCT {
    uint16_t end_nodes;      // "NUMBER OF HIDDEN NODES TO END"
    uint16_t start_nodes;    // "NUMBER OF HIDDEN NODES TO START"
    uint16_t tnt_nodes;      // hidden nodes of the candidate being trained
    float tnt_min_random;    // weight range the search begins with
    float tnt_max_random;
    uint16_t tnt_on;         // flag: best-net search mode is on
    uint16_t tnt_option;     // flag: the option check box of the search box
    char tnt_netname[27];    // the Expert being searched
    uint16_t tnt_fresh;      // flag: no search has run yet in this search mode
    float best_error;        // percent, of the best net found
    float best_min_random;   // weight range of the best net
    float best_max_random;
    uint16_t best_nodes;     // hidden nodes of the best net
};

// ---- Kohonen option, passed whole to the learning engine ---------------------------------------------
struct KOHONEN_STRUCT {
    uint16_t is_on;      // flag: "KOHONEN"
    uint16_t word1;      // the learning engine's own; the add-in does not read them
    uint16_t word2;
    float error_power;   // "ERROR_POWER", 1.0 at start
    uint16_t word3;      // the learning engine's own
    uint16_t freeze;     // flag: "FREEZE"
};
