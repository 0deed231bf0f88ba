// The few operating-system steps of the update task and the self-replacement, behind one
// small header so that both stay portable. win/update_platform_win.cpp holds the Windows
// forms; the state machine's native tests supply recording ones. Every relative name is in the
// current directory, which the start-up has made the installation directory (app/startup.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The full path of `relative` in the current directory; `relative` itself when the system
// cannot say.
std::string FullPathOf(const std::string& relative);

// Starts a program from a command line without waiting for it. True when it was started;
// the launcher keeps no handle to it.
bool RunCommandLine(const std::string& commandLine);

// True when the running program is the installation's downloaded new launcher
// ("Launcher.exe.tmp" in the current directory), however its path is spelled.
bool RunsAsLauncherDownload();

// The full path of the running program file; false when the system cannot say, with `path`
// unchanged.
bool OwnProgramPath(std::string& path);

// Copies the bytes of `source` over `target` (created, or truncated first) and flushes them
// to the disk before it answers, so that a later move cannot put a cut copy in place. False
// when either file cannot be opened, or any read, write or flush failed; the target is opened
// only after the source.
bool CopyFileFlushed(const std::string& source, const std::string& target);

// The file system of the volume that holds the current directory, as the system names it
// ("NTFS", "FAT32", "exFAT"); empty when the system cannot say.
std::string CurrentVolumeFileSystem();

// Waits on this thread for about `milliseconds`.
void PauseMilliseconds(uint32_t milliseconds);

// Deletes a file of the current directory; nothing happens when it is absent.
void RemoveFile(const char* name);

// Deletes an empty folder of the current directory; nothing happens when it is absent or
// holds anything.
void RemoveEmptyFolder(const char* name);

// True when both paths name one existing file, however they are spelled (letter case, 8.3
// names, doubled separators): the same volume and the same file index.
bool IsSameFile(const std::string& first, const std::string& second);
// Deletes the installed file at the decoded path `path` (relative to the current directory),
// then each folder of its path that it leaves empty, innermost first; a folder that still
// holds anything stays. True when no file is left at `path`; a folder there is not touched.
bool RemoveInstalledFile(const std::string& path);
// Reads the installed file at the decoded path `path` once from its start, handing each piece
// to `consume` until it answers false. False when the file cannot be opened, a read failed or
// `consume` stopped the reading.
bool ReadInstalledFile(const std::string& path,
                       const std::function<bool(const char* data, size_t size)>& consume);
