// Files a release retires: entries of the local list (files this launcher installed) that
// the accepted server list no longer names. The update task removes them at the end of a
// successful update, in a keyed build always and otherwise only when the build says so
// (LAUNCHER_REMOVE_RETIRED), since an unsigned list may have been cut on its way. Portable.
#pragma once

#include "update/version_list.h"

#include <string>
#include <vector>

// The listed names of `local` to remove after `remote` was installed: each names a file no
// name of `remote` is, nor a folder of one, under Windows' letter-case folding. A name is
// never one of them when it breaks a listed-name rule (outside the installation, a device,
// one of the launcher's own files or side files), is the launcher itself, or holds a "~"
// (it could be the short form of a name the release keeps).
std::vector<std::string> FindRetiredFiles(const cVersionList& local, const cVersionList& remote);
