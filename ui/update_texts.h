// The words of the update: what the launcher's window shows for each thing the update task
// reports (update/update_window.h). The catalogue's texts of the build's block, the status line
// that names a download, and the one table that turns a failure, a download's result code
// among them, into the error box's text. Portable: built natively and tested there; the dialog
// shows what these give.
#pragma once

#include "update/update_window.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The error box's text is at most this many wide characters, terminator included: room for the
// proxy's text with a long proxy name.
constexpr size_t UPDATE_FAILURE_TEXT_SIZE = 256;

// The catalogue's text at the MSG_ offset `offset` of the block in use (LanguageBase).
const wchar_t* UpdateText(int32_t offset);

// The status line while the file at the decoded local path `localPath` downloads: the
// downloading text followed, with nothing between them, by the path widened byte by byte.
std::wstring DownloadingText(const std::string& localPath);

// The catalogue's MSG_ offset for a failure; for a download, the one its result code belongs to.
int32_t FailureMessage(const cUpdateFailure& failure);

// The error box's text for a failure: its message, the generic download error with the result
// code in place of its "%i", the proxy's text with the proxy's name in place of its "%s", at
// most UPDATE_FAILURE_TEXT_SIZE - 1 characters; for a volume that cannot hold a file, its text
// with the file system in place of its "%s", then a space and the file's local path, whole.
std::wstring FailureText(const cUpdateFailure& failure);

// Each byte (up to the first NUL, at most 255) as the UTF-16 code unit of the same value, so
// the accented letters of decoded names show as the Latin-1 characters they are.
std::wstring WidenBytes(const std::string& bytes);
