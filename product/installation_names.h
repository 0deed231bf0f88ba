// The names the launcher gives to files of the installation directory, and the switch that
// restarts it after it has downloaded a new copy of itself. The launcher's start-up, its
// update task and the publisher's tool all spell them from here, so they cannot drift apart.
// Portable: constant data only.
#pragma once

#include <cstddef>

// The launcher program as the update server lists it and as it lies in the installation;
// a listed name is the launcher only when it is these 12 bytes exactly, case included.
constexpr const char* INSTALL_LAUNCHER_NAME = "Launcher.exe";
// The game, which Play starts.
constexpr const char* INSTALL_GAME_NAME = "Varnobee.exe";
// Appended to the launcher's name for the new copy it downloads of itself.
constexpr const char* INSTALL_LAUNCHER_DOWNLOAD_SUFFIX = ".tmp";
// The new copy of the launcher, downloaded beside the running one.
constexpr const char* INSTALL_LAUNCHER_DOWNLOAD_NAME = "Launcher.exe.tmp";
// The whole command-line text that makes a launcher complete its own replacement.
constexpr const char* INSTALL_RESTART_SWITCH = "/pause";
// The whole command-line text that makes the launcher check every installed file against the
// list and fetch again whatever differs (a shortcut "Launcher.exe /repair").
constexpr const char* INSTALL_REPAIR_SWITCH = "/repair";
// The new launcher's version-list entry, written by the launcher that downloaded it just
// before it restarts; the new launcher records the entry in the local list only once it has
// put itself in place of the launcher program.
constexpr const char* INSTALL_LAUNCHER_RECORD_NAME = "Launcher.exe.tmp.list";
// The copy of the new launcher that is moved over the launcher program in one step.
constexpr const char* INSTALL_LAUNCHER_COPY_NAME = "Launcher.exe.new";
// Held open by the one launcher that works on the installation; holds its process id.
constexpr const char* INSTALL_LOCK_NAME = "Launcher.lock";
// The local version list; the update server's list has the same name.
constexpr const char* INSTALL_LOCAL_LIST_NAME = "version_list.txt";
// Appended to the local list's name for the new text, before it is moved over the list.
constexpr const char* INSTALL_LIST_REWRITE_SUFFIX = ".new";
// A launcher built with a signing key: the release record the server serves beside its list,
// and the accepted record it keeps beside the local list (the highest release accepted here).
constexpr const char* INSTALL_RELEASE_RECORD_NAME = "version_list.txt.sig";
// Appended to a download's target for the file that receives the body until it is whole.
constexpr const char* INSTALL_PART_SUFFIX = ".part";
// Appended to a large download's target for the record of the listed tag and size its kept
// part belongs to ("tag size"), so that a later run continues only the same file.
constexpr const char* INSTALL_PART_RECORD_SUFFIX = ".ptag";

// The folder of the installation where a small download's part is written, to be moved over
// its target once whole. Under Wine creating a new name costs a read of its whole folder (the
// name is looked up without regard to letter case), so a part made beside a target in a folder
// of a thousand files costs that read twice, at the create and at the move; this folder holds
// no more than the downloads running at once. A large file's part, which a later run
// continues, stays beside its target (INSTALL_PART_SUFFIX).
constexpr const char* INSTALL_PART_FOLDER_NAME = "Launcher.parts";

// The new text of the local list, before it is moved over the list.
constexpr const char* INSTALL_LIST_REWRITE_NAME = "version_list.txt.new";

// True when `whole` is `head` followed by `tail`: the composed names above are spelled out
// whole so that they can stand in tables, and checked here against their parts.
constexpr bool IsJoinedName(const char* whole, const char* head, const char* tail)
{
    for (; *head != '\0'; ++head, ++whole)
        if (*whole != *head)
            return false;
    for (; *tail != '\0'; ++tail, ++whole)
        if (*whole != *tail)
            return false;
    return *whole == '\0';
}
static_assert(IsJoinedName(INSTALL_LAUNCHER_DOWNLOAD_NAME, INSTALL_LAUNCHER_NAME,
                           INSTALL_LAUNCHER_DOWNLOAD_SUFFIX),
              "the launcher's download name is its name and the download suffix");
static_assert(IsJoinedName(INSTALL_LIST_REWRITE_NAME, INSTALL_LOCAL_LIST_NAME,
                           INSTALL_LIST_REWRITE_SUFFIX),
              "the list's new text is named for the list and the rewrite suffix");
// The kept release record's new text, written beside it (WriteVersionListText) before it is
// moved over the record.
constexpr const char* INSTALL_RELEASE_RECORD_REWRITE_NAME = "version_list.txt.sig.new";
static_assert(IsJoinedName(INSTALL_RELEASE_RECORD_REWRITE_NAME, INSTALL_RELEASE_RECORD_NAME,
                           INSTALL_LIST_REWRITE_SUFFIX),
              "the record's new text is named for the record and the rewrite suffix");

// What the plan learnt of each folder at its last read (update/folder_record.h), and that
// record's new text, written beside it before it is moved over it.
constexpr const char* INSTALL_FOLDER_RECORD_NAME = "version_list.txt.folders";
constexpr const char* INSTALL_FOLDER_RECORD_REWRITE_NAME = "version_list.txt.folders.new";
static_assert(IsJoinedName(INSTALL_FOLDER_RECORD_REWRITE_NAME, INSTALL_FOLDER_RECORD_NAME,
                           INSTALL_LIST_REWRITE_SUFFIX),
              "the folder record's new text is named for the record and the rewrite suffix");

// The files (and the folder) the launcher itself writes in the installation directory. A
// listed name equal to one of them would have the update overwrite the launcher's own
// bookkeeping.
constexpr const char* const INSTALL_OWN_FILES[] = {
    INSTALL_LOCAL_LIST_NAME,
    INSTALL_LIST_REWRITE_NAME,
    INSTALL_LAUNCHER_DOWNLOAD_NAME,
    INSTALL_RELEASE_RECORD_NAME,
    INSTALL_RELEASE_RECORD_REWRITE_NAME,
    INSTALL_LAUNCHER_RECORD_NAME,
    INSTALL_LAUNCHER_COPY_NAME,
    INSTALL_LOCK_NAME,
    INSTALL_FOLDER_RECORD_NAME,
    INSTALL_FOLDER_RECORD_REWRITE_NAME,
    INSTALL_PART_FOLDER_NAME,
};
constexpr size_t INSTALL_OWN_FILE_COUNT = sizeof(INSTALL_OWN_FILES) / sizeof(INSTALL_OWN_FILES[0]);

// Suffixes of the launcher's side files next to any download target: a listed name ending
// in one of them could collide with the side file of another listed file.
constexpr const char* const INSTALL_OWN_SUFFIXES[] = {
    INSTALL_PART_SUFFIX,
    INSTALL_PART_RECORD_SUFFIX,
};
constexpr size_t INSTALL_OWN_SUFFIX_COUNT =
    sizeof(INSTALL_OWN_SUFFIXES) / sizeof(INSTALL_OWN_SUFFIXES[0]);
