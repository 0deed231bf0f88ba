// The rules that the names of a version list must meet before anything is installed from it:
// every name is one that Windows can create below the installation directory under exactly
// its decoded bytes, no two names are one file or folder to Windows, and no name meets a file
// that the launcher keeps for itself. The launcher refuses a list that breaks a rule as a
// whole, before it creates anything; the publisher's tool refuses to write such a list. Both
// call this one check, so the two sides cannot disagree. Portable.
//
// A volume that keeps 8.3 names answers to each long name's short name too, so a listed
// segment of that form ("DATAFI~1.PAK", Wine's "DATA~BQU.PAK") may open another listed file.
// Where the list shows it (a long name of the same folder whose short name could be that
// segment, or one of the launcher's files), the list is refused; short names the volume gives
// to files the list does not name are caught by the download job before its move.
//
// Windows compares names without letter case: A-Z with a-z, and, since each decoded byte is
// the Latin-1 character of the same value, the accented capitals 0xC0-0xDE (not 0xD7) with
// the small letters 0x20 above them ("\xC9" with "\xE9"). It drops dots and blanks at the end
// of a name, so such names are refused rather than compared.
#pragma once

#include "update/version_list.h"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// What is wrong with one name, or with a pair of names.
constexpr int NAME_FAULT_ESCAPES = 1;         // an absolute path, a drive, ":", NUL or ".."
constexpr int NAME_FAULT_DEVICE = 2;          // a segment naming a device: "nul", "com1.dat"
constexpr int NAME_FAULT_CHARACTER = 3;       // a control byte, "\" or one of * ? < > " |
constexpr int NAME_FAULT_EMPTY_SEGMENT = 4;   // "dir/", "a//b"
constexpr int NAME_FAULT_SEGMENT_END = 5;     // a segment ending in a dot or a blank:
                                              // ".", "a.", "%20", "ok.pak%20"
constexpr int NAME_FAULT_TOO_LONG = 6;        // over NAME_PATH_LIMIT with its side suffix
constexpr int NAME_FAULT_LAUNCHER_FILE = 7;   // one of the launcher's own files, or a side
                                              // file of another listed file ("a.part", "a")
constexpr int NAME_FAULT_FILE_AND_FOLDER = 8; // "dir" and "dir/f.pak"
constexpr int NAME_FAULT_SAME_FILE = 9;       // two spellings of one file or folder
constexpr int NAME_FAULT_SHORT_NAME = 10;     // a segment of the short-name form "DATA~BQU.PAK"
                                              // that Windows or Wine could give to a long
                                              // name of the same folder, or to one of the
                                              // launcher's files ("VERS~1FX.TXT")

// Longest decoded path, in UTF-16 units (one per byte), that a listed file may have together
// with the longest suffix the launcher appends for a file of its own beside it. Paths reach
// Windows relative to the installation directory, and without long-path support the whole
// path, drive and installation directory included, must stay within MAX_PATH (259 units and
// the terminating NUL; a directory within 247). 200 leaves 47 units for an installation
// directory such as "C:\Program Files (x86)\Quelmo\Varnobee" (39). It also keeps every
// segment far below the file systems' 255 units per name.
constexpr size_t NAME_PATH_LIMIT = 200;

struct cNameFault
{
    int kind = 0;      // NAME_FAULT_...
    size_t entry = 0;  // index in the list of the refused name
    size_t other = 0;  // for a pair, the index of the earlier name it meets; else `entry`
    std::string clash; // NAME_FAULT_LAUNCHER_FILE: the launcher's file the name would be
};

// Windows' letter-case folding of one decoded byte, towards the small letter.
char FoldNameByte(char c);

// Listed name to local path: the lower-case percent tokens of the decoding table
// ("%20" "%21" "%f1" "%e1" "%e9" "%ed" "%f3" "%fa"), applied row by row. Upper-case
// hexadecimal and every other "%" stay as they are.
std::string DecodeFileName(const std::string& name);

// The longest decoded path a listed file may have: NAME_PATH_LIMIT less the longest suffix
// of the launcher's side files (product/installation_names.h).
size_t LongestListedPath();

// The fault of one listed name on its own, as listed and decoded; 0 when it has none.
// NAME_FAULT_ESCAPES and NAME_FAULT_DEVICE come first: a name with neither stays inside the
// installation directory both as listed and decoded (not empty, no absolute, drive, UNC or
// device path, no ".." segment under either separator nor one that Windows would trim to
// "..", no ":" or NUL, no segment naming a DOS device such as "NUL", "con.txt" or "COM1").
int FindNameFault(const std::string& name);

// The local path of every entry of a version list, as the name rules decoded it: a view of
// the listed name itself when it holds no token (most names), else of its decoded copy kept
// here. The views hold while the list's names and this record live unchanged.
struct cLocalPaths
{
    std::vector<std::string_view> ofEntry; // in list order
    std::deque<std::string> decoded;       // a deque, so that a copy never moves once viewed
};

// The faults of a whole list, at most `limit` of them (the launcher needs one, the tool
// reports them all): first those of single names in list order, then the pairs. An exact
// duplicate of a name is no fault: both entries are the same file, judged twice. Linear in
// the total length of the names. When `localPaths` is given and no fault is found, it holds
// each entry's local path (DecodeFileName of its name), decoded here once so that neither the
// plan nor the download decodes it again; after a fault its contents are unspecified.
std::vector<cNameFault> FindListNameFaults(const cVersionList& list, size_t limit,
                                           cLocalPaths* localPaths = nullptr);

// One sentence for a publisher saying why the fault is one, without the names.
std::string DescribeNameFault(const cNameFault& fault);
