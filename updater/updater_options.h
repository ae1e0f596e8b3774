// The updater's command line: the options, read in the order given, with
// the run-wide state they set.
#pragma once

// What the options chose besides the run-wide state (the globals of
// updater/updater_run_state.h) that they set while they are read.
struct UPDTRunOptions {
    bool fPreCheck = false;      // -p
    int hook = 0;                // -k: 1 pre, 2 post
    bool fDecompress = false;    // -x
    bool fSilent = false;        // -s: finished state S
    bool fBackupSmall = false;   // -i
    int smallUpdate = 0;         // -r
    bool fVersionCheck = false;  // -d
    bool fRecoverCheck = false;  // -a
    char recoverRoot[32] = {};
};

// How the reading of the options ended. -h, -f, -b and every option error
// end it, so later options are not looked at and earlier ones have taken
// effect.
enum class UPDTOptionsEnd {
    kChooseMode,     // every option read; the mode follows from them
    kExit,           // leave main with the status: -h, or an option error
    kFactoryUpdate,  // -f: the factory partition, from the patch in gPatchDir
    kBiosUpdate,     // -b: the BIOS, from the patch in gPatchDir
};

struct UPDTOptionsResult {
    UPDTOptionsEnd end;
    int status;  // with kExit: 0 after -h, UPDT_EXIT_ERROR after an option error
};

// Reads the options of argv into *pOptions and the run-wide state. An
// option error is logged and written as A:-21. An argument that does not fit
// its buffer is an option error: cut, it would name another volume, folder
// or language.
UPDTOptionsResult UPDTOptionsRead(int argc, char **argv, UPDTRunOptions *pOptions);
