// The update task. Every step runs inside the dialog's WM_INITDIALOG (Start) or WM_TIMER
// (Tick) on the dialog's thread; the download itself runs on the job's worker thread, and the
// task only reads the job's published fields. The task reaches the dialog solely through
// CurrentUpdater and the controls IDOK, IDC_STATUS and IDC_PROGRESS.
//
// Every relative file name below ("version_list.txt", the decoded download paths,
// "Launcher.exe.tmp") refers to the installation directory: Start makes it the current
// directory, and when it cannot, nothing is downloaded or written at all.
#include "update/update_task.h"

#include "app/build_settings.h"
#include "app/message_catalogue.h"
#include "app/registry_settings.h"
#include "net/streaming_file.h"
#include "ui/resource.h"
#include "ui/updater.h"
#include "update/download_plan.h"

#include <commctrl.h>

#include <atomic>
#include <cstdio>
#include <vector>

const char* const UpdateServerBase = LAUNCHER_UPDATE_HOST "/WIN/";

namespace
{

constexpr const char* kLocalListName = "version_list.txt";
constexpr const char* kLauncherName = "Launcher.exe";
constexpr const char* kDownloadSuffix = ".tmp";
constexpr const char* kRestartSwitch = " /pause";
constexpr const wchar_t* kErrorCaption = L"Error";
constexpr size_t kErrorTextSize = 128;
constexpr size_t kWideNameSize = 256;

HWND DialogWindow()
{
    return CurrentUpdater != nullptr ? CurrentUpdater->m_hWnd : nullptr;
}

HWND DialogItem(int id)
{
    return GetDlgItem(DialogWindow(), id);
}

const wchar_t* Message(int32_t offset)
{
    return GetMessageText(LanguageBase + offset);
}

// The whole local list file, read in text mode (CR LF arrives as LF, so fewer bytes than the
// file's length may arrive); `list` is left as it was when the file cannot be opened.
void ReadLocalList(cVersionList& list)
{
    FILE* file = std::fopen(kLocalListName, "r");
    if (file == nullptr)
    {
        return;
    }
    std::vector<char> text;
    if (std::fseek(file, 0, SEEK_END) == 0)
    {
        const long length = std::ftell(file);
        if (length > 0 && std::fseek(file, 0, SEEK_SET) == 0)
        {
            text.resize(static_cast<size_t>(length));
            text.resize(std::fread(text.data(), 1, text.size(), file));
        }
    }
    std::fclose(file);
    ParseVersionList(text.data(), text.data() + text.size(), list);
}

// The text for a job's result code, formatted into `text` (kErrorTextSize wide characters).
void FormatJobError(int32_t code, wchar_t* text)
{
    int32_t offset = MSG_DOWNLOAD_ERROR;
    switch (code)
    {
    case SF_ERROR_SOCKET:
        offset = MSG_INVALID_SOCKET;
        break;
    case SF_ERROR_RESOLVE:
        offset = MSG_SERVER_UNAVAILABLE;
        break;
    case SF_ERROR_CONNECT:
        offset = MSG_CONNECTION_ERROR;
        break;
    case SF_ERROR_STATUS:
        offset = MSG_INVALID_RESPONSE;
        break;
    default:
        break;
    }
    if (offset == MSG_DOWNLOAD_ERROR)
    {
        wsprintfW(text, Message(MSG_DOWNLOAD_ERROR), static_cast<int>(code));
    }
    else
    {
        // These texts hold no "%"; copying them is what formatting them would give.
        lstrcpynW(text, Message(offset), static_cast<int>(kErrorTextSize));
    }
}

// Full path of "Launcher.exe.tmp" in the current (installation) directory. The restart names
// it absolutely: a bare name would first be looked for in the directory of the running
// program, which need not be the installation directory.
std::string InstalledPath(const std::string& relative)
{
    std::vector<char> buffer(MAX_PATH + 1, '\0');
    DWORD length = GetFullPathNameA(relative.c_str(), static_cast<DWORD>(buffer.size()),
                                    buffer.data(), nullptr);
    if (length >= buffer.size())
    {
        buffer.assign(length + 1, '\0');
        length = GetFullPathNameA(relative.c_str(), static_cast<DWORD>(buffer.size()),
                                  buffer.data(), nullptr);
    }
    if (length == 0 || length >= buffer.size())
    {
        return relative;
    }
    return std::string(buffer.data(), length);
}

} // namespace

void SetStatusText(const wchar_t* text)
{
    SetWindowTextW(DialogItem(IDC_STATUS), text);
}

void SetProgressPos(uint32_t position)
{
    SendMessageW(DialogItem(IDC_PROGRESS), PBM_SETPOS, static_cast<WPARAM>(position & 0xFFFFu), 0);
}

std::wstring WidenBytes(const std::string& bytes)
{
    // As mbstowcs in the "C" locale: each byte is the code unit of the same value, so the
    // accented letters of decoded names (0xE1..0xFA) show as the Latin-1 characters they are.
    // The conversion ends at a NUL and fills at most 255 characters plus the terminator.
    std::wstring wide;
    for (size_t i = 0; i < bytes.size() && i + 1 < kWideNameSize && bytes[i] != '\0'; ++i)
    {
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i])));
    }
    return wide;
}

HANDLE RunCommandLine(const std::string& commandLine)
{
    // CreateProcessA may write into the command line, so it gets a copy of its own.
    std::vector<char> text(commandLine.begin(), commandLine.end());
    text.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
    {
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

cUpdateTask::~cUpdateTask()
{
    AbandonJob();
}

void cUpdateTask::AbandonJob()
{
    // Deliberately not deleted: the destructor of a job waits for its worker thread, which
    // may be blocked on the network for as long as the server likes. The worker only ever
    // touches its own job, so letting the job go is safe; it ends with the process.
    m_job = nullptr;
}

void cUpdateTask::Start()
{
    bool inInstallDirectory = false;
    if (GetInstallPath(m_installPath))
    {
        inInstallDirectory = SetCurrentDirectoryA(m_installPath.c_str()) != FALSE;
        if (inInstallDirectory)
        {
            ReadLocalList(m_localList);
        }
    }

    SetWindowTextW(DialogWindow(), Message(MSG_TITLE));
    EnableWindow(DialogItem(IDOK), FALSE);
    SetProgressPos(0);
    SetStatusText(Message(MSG_STARTING));
    SetWindowTextW(DialogItem(IDOK), Message(MSG_PLAY));

    if (!inInstallDirectory)
    {
        // Relative names would land wherever the launcher was started from; the first tick
        // reports the installation error instead of updating.
        m_installMissing = true;
        return;
    }
    m_job = NewStreamingFile(std::string(UpdateServerBase) + "/version_list.txt", std::string());
}

void cUpdateTask::Tick()
{
    if (m_job != nullptr)
    {
        const int32_t code = m_job->m_error.load(std::memory_order_acquire);
        if (code != 0)
        {
            wchar_t text[kErrorTextSize] = {};
            FormatJobError(code, text);
            Fail(text);
        }
    }
    if (m_installMissing && m_state == STATE_WAIT_LIST)
    {
        Fail(Message(MSG_INSTALL_ERROR));
    }

    switch (m_state)
    {
    case STATE_WAIT_LIST:
        if (m_job != nullptr && m_job->IsComplete())
        {
            const char* body = m_job->m_bufferBegin.load(std::memory_order_acquire);
            const int32_t length = m_job->m_contentLength.load(std::memory_order_acquire);
            ParseVersionList(body, body + length, m_remoteList);
            delete m_job;
            m_job = nullptr;
            if (!BuildDownloadPlan(m_remoteList, m_localList, m_plan, m_totalKiB))
            {
                // A list naming a file outside the installation directory is refused whole,
                // before anything has been created.
                Fail(Message(MSG_INVALID_RESPONSE));
            }
            m_state = m_totalKiB == 0 ? STATE_FINISH : STATE_PLAN_READY;
        }
        break;

    case STATE_PLAN_READY:
        m_planCursor = 0;
        m_state = STATE_DOWNLOADING;
        break;

    case STATE_DOWNLOADING:
        if (m_job == nullptr)
        {
            StartDownload();
        }
        else
        {
            UpdateProgress();
            if (m_job->IsComplete())
            {
                CommitFile();
            }
        }
        break;

    case STATE_FINISH:
        SetProgressPos(100);
        EnableWindow(DialogItem(IDOK), TRUE);
        SetStatusText(Message(MSG_END));
        m_state = STATE_DONE;
        break;

    default:
        break;
    }
}

void cUpdateTask::StartDownload()
{
    const cVersionEntry& entry = m_plan[m_planCursor];
    std::string localPath = DecodeFileName(entry.name);
    SetStatusText((std::wstring(Message(MSG_DOWNLOADING)) + WidenBytes(localPath)).c_str());
    if (entry.name == kLauncherName)
    {
        localPath += kDownloadSuffix;
    }
    m_job = NewStreamingFile(std::string(UpdateServerBase) + entry.name, localPath);
}

void cUpdateTask::UpdateProgress()
{
    // Unsigned 32-bit throughout: the product wraps, and only the low 16 bits reach the bar.
    const uint32_t receivedKiB =
        static_cast<uint32_t>(m_job->m_received.load(std::memory_order_acquire)) >> 10;
    SetProgressPos((receivedKiB + m_doneKiB) * 100u / m_totalKiB);
}

void cUpdateTask::CommitFile()
{
    const cVersionEntry entry = m_plan[m_planCursor];
    const uint32_t length =
        static_cast<uint32_t>(m_job->m_contentLength.load(std::memory_order_acquire));
    m_doneKiB += length >> 10;

    if (cVersionEntry* local = FindVersionEntry(m_localList, entry.name))
    {
        local->version = entry.version;
        local->size = length;
    }
    else
    {
        m_localList.push_back(cVersionEntry{entry.name, entry.version, length});
    }
    WriteVersionList(kLocalListName, m_localList);

    delete m_job;
    m_job = nullptr;

    if (entry.name == kLauncherName)
    {
        // The new launcher finishes the update; the list already records its version, so it
        // does not fetch itself again.
        const std::string commandLine =
            "\"" + InstalledPath(entry.name + kDownloadSuffix) + "\"" + kRestartSwitch;
        if (RunCommandLine(commandLine) != nullptr)
        {
            ExitProcess(0);
        }
    }

    ++m_planCursor;
    if (m_planCursor >= m_plan.size())
    {
        m_state = STATE_FINISH;
    }
}

void cUpdateTask::Fail(const wchar_t* text)
{
    // Both before the box: with no job and STATE_FAILED, the ticks that the box's own message
    // loop delivers do nothing, so the box shows once.
    AbandonJob();
    m_state = STATE_FAILED;
    MessageBoxW(nullptr, text, kErrorCaption, MB_OK | MB_ICONINFORMATION);
    ExitProcess(0);
}
