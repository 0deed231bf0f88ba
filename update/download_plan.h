// The download plan: which files of the server's list must be fetched, in which order,
// and the local paths they are written to. Portable apart from the two file-system calls
// behind update/file_system.h.
#pragma once

#include "update/folder_record.h"
#include "update/version_list.h"

#include <cstdint>
#include <string>
#include <vector>

// The files to fetch, in order, and the local path each is written to: `localPaths[i]` is
// the name of `files[i]` as the name rules decoded it (update/listed_names.h), so nothing
// decodes it again. Two arrays of one length rather than one array of pairs: the server's
// entries move into `files` as they are, which measured faster in the plan benchmark.
struct cDownloadPlan
{
    cVersionList files;
    std::vector<std::string> localPaths;
    // `noPartRecord[i]`: when the plan was made, the folder of `localPaths[i]` held no part
    // record for it (INSTALL_PART_RECORD_SUFFIX), so a small file's download need not look
    // for one to delete; each such look costs a read of the whole folder under Wine. Empty
    // when nobody looked (each download then looks).
    std::vector<bool> noPartRecord;
};

// Fills `plan` (expected empty) from the two lists, taking the server's list over: its
// planned entries move into the plan. The launcher's own "Launcher.exe" comes first, then
// the other remote entries in list order, each when it is missing from the local list, its
// tag differs, or its local file does not exist. `totalKiB` becomes the sum of the planned
// sizes shifted right by 10. Creates the directories the listed files need, outer first,
// each only when missing; a directory that cannot be made is no error here (the file's
// download fails instead). Returns false, having created nothing and left `plan` empty and
// `totalKiB` 0, when a name of the remote list breaks a rule of update/listed_names.h: it
// would leave the installation directory, Windows could not create it, two names are one
// file to Windows, or a name meets a file of the launcher's own.
//
// With `folders`, a folder whose record shows it unchanged since a read that found every name
// asked about now is not read again, and `folders` is left holding what this plan found (the
// caller writes it when it changed); a refused list leaves it as it was.
bool BuildDownloadPlan(cVersionList remote, const cVersionList& local, cDownloadPlan& plan,
                       uint64_t& totalKiB, cFolderRecord* folders = nullptr);
