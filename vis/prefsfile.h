// The preferences file "prefs_v3" (older name "prefs", read only) and the
// first-run file "init_v3", both in the user program directory.
//
// Conventions:
//  1. Without a user program directory nothing is read or written.
//  2. Lines of any length are read whole: "name=value", a value running to
//     the end of the line; comments begin with "#".
//  3. A save is written whole under "tpref<pid>.txt" with the mode of the
//     file it replaces (0600 when there is none), synced, and renamed over
//     the old file in one step; a failed save leaves the old file.
//  4. Failures are reported on standard error as perror gives them.
#ifndef KAVEX_VIS_PREFSFILE_H
#define KAVEX_VIS_PREFSFILE_H

// The preferences file's name in the program directory.
inline constexpr char kPrefsFileName[] = "prefs_v3";
// Its older name, read when "prefs_v3" is missing and never written.
inline constexpr char kOldPrefsFileName[] = "prefs";
// The file that counts the runs.
inline constexpr char kFirstRunFileName[] = "init_v3";

// Applies every "name=value" line of "prefs_v3" (else of "prefs") through the
// options table; a missing file counts gPrefsDirty up (twice without either).
void LoadPrefs();

// Rewrites "prefs_v3" with every option that is not obsolete, when
// gPrefsDirty is not 0.
void SavePrefs();

// Reads the run count of "init_v3" into gNumProgramRuns, adds one (a first
// run counts gPrefsDirty up) and writes the file back.
void CheckForNewV3User();

#endif
