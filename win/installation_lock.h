// One launcher per installation. Two launchers updating one installation at once write the
// same part files and the same local list, and a file can end up mixed from both and
// recorded as whole. The first launcher of an installation therefore holds a lock file in
// the installation directory, opened without write sharing, for as long as its process
// lives; the file holds its process id. Whatever spelling of the directory a second launcher
// was given (letter case, a short 8.3 name, a trailing separator, forward slashes), it meets
// the same file, finds it held, brings the first one's window to the front and writes
// nothing. The lock ends with the process that holds it, also when that process is killed,
// and the file with it.
#pragma once

#include "win/handle.h"

#include <windows.h>

#include <string>

class cInstallationLock
{
public:
    cInstallationLock() = default;
    cInstallationLock(const cInstallationLock&) = delete;
    cInstallationLock& operator=(const cInstallationLock&) = delete;

    enum eOutcome
    {
        LOCK_TAKEN,      // this process is the installation's one writer
        LOCK_HELD,       // another launcher holds the installation
        LOCK_UNAVAILABLE // the lock file cannot be made (no such folder, no rights)
    };

    // Tries to take the lock of `installPath` (as stored: any trailing separator is fine).
    // While another launcher holds it, tries again for up to `waitMilliseconds`: a new
    // launcher that the running one has just started waits for it to end.
    eOutcome Take(const std::string& installPath, DWORD waitMilliseconds);

private:
    cHandle m_file;
};

// Brings the window of the launcher that holds the lock of `installPath` to the front, if it
// can be found. Reads the holder's process id from the lock file; writes nothing.
void ShowLockHolder(const std::string& installPath);
