// The launcher's replacement of its own program file, all of it in one place:
//  - the hand-over: the running launcher has downloaded the new copy as "Launcher.exe.tmp",
//    leaves the copy's list entry beside it and starts it with "/pause";
//  - the new launcher's steps: it puts itself in place of "Launcher.exe" (a copy written
//    beside it, flushed, then moved over it in one step) and records itself in the local list;
//  - an ordinary start's clean-up of whatever a replacement cut short left behind.
// Every name is relative to the installation directory, which the start-up has made the
// current directory, so a folder whose name the ANSI code page spells in several bytes works
// like any other. A kill
// or a full disk at any moment leaves "Launcher.exe" whole, old or new, and a local list that
// is true: the new launcher is recorded only once it is in place. Portable: the system is
// reached through update_platform.h and file_system.h.
#pragma once

#include "update/version_list.h"

#include <cstdint>
#include <functional>

enum class eHandOver
{
    NEW_LAUNCHER_RUNS,  // started: this process is to end now
    RECORD_NOT_WRITTEN, // the new launcher's entry could not be written: the update fails
    NOT_STARTED,        // the copy cannot start (damaged, refused by the system): go on without it
};

// In the installation directory, after the new launcher's download: writes its entry
// (`entry`, with the received `length`) beside it and starts it with the restart switch.
// The local list must be on the disk before this is called.
eHandOver HandOverToNewLauncher(const cVersionEntry& entry, uint64_t length);

// True when the command-line text (after the program name and its blanks) is exactly the
// restart switch, "/pause".
bool IsReplacementCommandLine(const wchar_t* commandLineText);

// The new launcher's steps, in a process started with the restart switch: waits for the old
// one to let go of its program file, calls `announce` (the player is told a new launcher
// arrived), then, when the start-up stands `inInstallDirectory`, puts the running program in
// place of "Launcher.exe" and records it. Any failure leaves the old launcher, which the next
// update fetches the new one again for.
void CompleteLauncherReplacement(bool inInstallDirectory, const std::function<void()>& announce);

// An ordinary start, in the installation directory: removes a new launcher that never got in
// place (it is fetched again), its entry, and a copy of it that a kill cut short.
void DeleteReplacementLeftovers();
