#include "ui/update_texts.h"

#include "net/download_result.h"
#include "product/message_catalogue.h"
#include "product/wide_local_path.h"

#include <algorithm>
#include <string_view>

namespace
{

// A widened name fills at most this many wide characters, terminator included.
constexpr size_t UPDATE_WIDE_NAME_SIZE = 256;

// The catalogue's message for a download's result code.
int32_t DownloadMessage(int32_t code)
{
    switch (code)
    {
    case SF_ERROR_SOCKET:
        return MSG_INVALID_SOCKET;
    case SF_ERROR_RESOLVE:
        return MSG_SERVER_UNAVAILABLE;
    case SF_ERROR_CONNECT:
        return MSG_CONNECTION_ERROR;
    case SF_ERROR_STATUS:
    case SF_ERROR_SERVER_STATUS:
    case SF_ERROR_NOT_FOUND:
    // A length that frames no body: not a number, two different ones, or more than a
    // version list may be.
    case SF_ERROR_LENGTH:
        return MSG_INVALID_RESPONSE;
    case SF_ERROR_DIGEST:
    case SF_ERROR_OVERSIZE:
    // A listed name that would replace another file: the list cannot be installed here.
    case SF_ERROR_ALIAS:
    // The release could not be made the floor.
    case SF_ERROR_KEEP:
        // Not the file the signed list names: the update as a whole has failed.
        return MSG_UPDATE_FAILED;
    case SF_ERROR_TIMEOUT:
        return MSG_TIMEOUT;
    // An https host that is not the one it says, or will not speak a safe protocol.
    case SF_ERROR_TLS:
    case SF_ERROR_CERTIFICATE:
        return MSG_UNTRUSTED;
    // The player's proxy could not be reached, refused, wants a sign-in, or could not reach
    // the host: the player's to mend in the proxy setting, so the text names the proxy.
    case SF_ERROR_PROXY_CONNECT:
    case SF_ERROR_PROXY_AUTH:
    case SF_ERROR_PROXY_REFUSED:
    case SF_ERROR_PROXY_GATEWAY:
        return MSG_PROXY_REFUSED;
    default:
        return MSG_DOWNLOAD_ERROR;
    }
}

} // namespace

const wchar_t* UpdateText(int32_t offset)
{
    return GetMessageText(LanguageBase + offset);
}

std::wstring DownloadingText(const std::string& localPath)
{
    return UpdateText(MSG_DOWNLOADING) + WidenBytes(localPath);
}

int32_t FailureMessage(const cUpdateFailure& failure)
{
    switch (failure.what)
    {
    case eUpdateFailure::DOWNLOAD:
        return DownloadMessage(failure.code);
    case eUpdateFailure::LIST_LEAVES_INSTALLATION:
        return MSG_INVALID_RESPONSE;
    case eUpdateFailure::INSTALLATION_MISSING:
        return MSG_INSTALL_ERROR;
    // A release without a record, or a list it does not vouch for, cannot be trusted: not a
    // bad answer, a failed update.
    case eUpdateFailure::RECORD_MISSING:
    case eUpdateFailure::LIST_NOT_TRUSTED:
    case eUpdateFailure::NOT_WRITTEN:
    case eUpdateFailure::CHECK_NOT_STARTED:
    case eUpdateFailure::OUT_OF_MEMORY:
        return MSG_UPDATE_FAILED;
    case eUpdateFailure::VOLUME_TOO_SMALL:
        return MSG_VOLUME_TOO_SMALL;
    }
    return MSG_UPDATE_FAILED;
}

std::wstring FailureText(const cUpdateFailure& failure)
{
    const int32_t offset = FailureMessage(failure);
    std::wstring text = UpdateText(offset);
    // The download error's text is a format with one "%i" for the code as a signed decimal
    // number, the proxy's one with "%s" for the proxy's name (a host and a port, ASCII); the
    // other texts hold no "%" and are their own formatting.
    if (offset == MSG_DOWNLOAD_ERROR)
    {
        const size_t field = text.find(L"%i");
        if (field != std::wstring::npos)
            text.replace(field, 2, std::to_wstring(failure.code));
    }
    if (offset == MSG_PROXY_REFUSED)
    {
        const size_t field = text.find(L"%s");
        if (field != std::wstring::npos)
            text.replace(field, 2, WidenBytes(failure.proxy));
    }
    // The volume's text is a format with one "%s" for the file system, and names the file
    // after it: a path the player must see whole, so it is not cut to the box's first size.
    if (offset == MSG_VOLUME_TOO_SMALL)
    {
        const size_t field = text.find(L"%s");
        if (field != std::wstring::npos)
            text.replace(field, 2, WidenBytes(failure.fileSystem));
        return text + L" " + WidenBytes(failure.localPath);
    }
    if (text.size() >= UPDATE_FAILURE_TEXT_SIZE)
        text.resize(UPDATE_FAILURE_TEXT_SIZE - 1);
    return text;
}

std::wstring WidenBytes(const std::string& bytes)
{
    // As mbstowcs in the "C" locale: the characters the file calls see for the same bytes.
    // The conversion ends at a NUL and fills at most 255 characters plus the terminator.
    const size_t end = std::min({bytes.find('\0'), bytes.size(), UPDATE_WIDE_NAME_SIZE - 1});
    return WideLocalPath(std::string_view(bytes).substr(0, end));
}
