// The update task. Every step runs inside the dialog's WM_INITDIALOG (Start) or WM_TIMER
// (Tick) on the dialog's thread; the download itself runs on the job's worker thread, and the
// task only reads the job's published values. The task reaches the dialog solely through
// cUpdateWindow.
//
// Every relative file name below ("version_list.txt", the decoded download paths,
// "Launcher.exe.tmp") refers to the installation directory: Start makes it the current
// directory, and when it cannot, nothing is downloaded or written at all.
#include "update/update_task.h"

#include "app/build_settings.h"
#include "app/message_catalogue.h"
#include "net/download_result.h"
#include "update/download_plan.h"
#include "update/installation_names.h"
#include "update/update_platform.h"

const char* const UpdateServerBase = LAUNCHER_UPDATE_HOST "/WIN/";

namespace
{

// The error text is formatted into a buffer of this many wide characters, terminator included.
constexpr size_t UPDATE_ERROR_TEXT_SIZE = 128;
constexpr size_t UPDATE_WIDE_NAME_SIZE = 256;

const wchar_t* Message(int32_t offset)
{
    return GetMessageText(LanguageBase + offset);
}

// The catalogue's message for a job's result code.
int32_t JobErrorMessage(int32_t code)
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
        return MSG_INVALID_RESPONSE;
    default:
        return MSG_DOWNLOAD_ERROR;
    }
}

} // namespace

std::wstring JobErrorText(int32_t code)
{
    const int32_t offset = JobErrorMessage(code);
    std::wstring text = Message(offset);
    // The download error's text is a format with one "%i" for the code as a signed decimal
    // number; the other texts hold no "%" and are their own formatting.
    if (offset == MSG_DOWNLOAD_ERROR)
    {
        const size_t field = text.find(L"%i");
        if (field != std::wstring::npos)
            text.replace(field, 2, std::to_wstring(code));
    }
    if (text.size() >= UPDATE_ERROR_TEXT_SIZE)
        text.resize(UPDATE_ERROR_TEXT_SIZE - 1);
    return text;
}

std::wstring WidenBytes(const std::string& bytes)
{
    // As mbstowcs in the "C" locale: each byte is the code unit of the same value, so the
    // accented letters of decoded names (0xE1..0xFA) show as the Latin-1 characters they are.
    // The conversion ends at a NUL and fills at most 255 characters plus the terminator.
    std::wstring wide;
    for (size_t i = 0; i < bytes.size() && i + 1 < UPDATE_WIDE_NAME_SIZE && bytes[i] != '\0'; ++i)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i])));
    return wide;
}

cUpdateTask::~cUpdateTask()
{
    AbandonJob();
}

void cUpdateTask::AbandonJob()
{
    // Deliberately not destroyed: the destructor of a job waits for its worker thread, which
    // may be blocked on the network for as long as the server likes. The worker only ever
    // touches its own job, so letting the job go is safe; it ends with the process.
    if (m_job)
        m_job.release()->Abandon();
}

void cUpdateTask::StartJob(const cDownloadRequest& request)
{
    m_job = NewDownloadJob(request);
}

void cUpdateTask::ReleaseCompleteJob()
{
    m_job.reset();
}

void cUpdateTask::Start()
{
    const bool inInstallDirectory = EnterInstallDirectory(m_installPath);
    if (inInstallDirectory)
        ReadVersionListFile(INSTALL_LOCAL_LIST_NAME, m_localList);

    m_window.SetTitle(Message(MSG_TITLE));
    m_window.EnablePlay(false);
    m_window.SetProgressPos(0);
    m_window.SetStatusText(Message(MSG_STARTING));
    m_window.SetPlayCaption(Message(MSG_PLAY));

    if (!inInstallDirectory)
    {
        // Relative names would land wherever the launcher was started from; the first tick
        // reports the installation error instead of updating.
        m_installMissing = true;
        return;
    }
    cDownloadRequest request;
    // Two slashes in a row: UpdateServerBase ends in "/" and this path begins with one. It
    // is the address the launcher has always requested, and servers and publishers' trees
    // are laid out for it.
    request.url = std::string(UpdateServerBase) + "/" + INSTALL_LOCAL_LIST_NAME;
    StartJob(request);
}

void cUpdateTask::Tick()
{
    if (m_job)
    {
        const int32_t code = m_job->Error();
        if (code != 0)
        {
            Fail(JobErrorText(code).c_str());
            return;
        }
    }
    if (m_installMissing && m_state == STATE_WAIT_LIST)
    {
        Fail(Message(MSG_INSTALL_ERROR));
        return;
    }

    switch (m_state)
    {
    case STATE_WAIT_LIST:
        if (m_job && m_job->IsComplete())
        {
            const char* body = m_job->Body();
            ParseVersionList(body, body + m_job->ContentLength(), m_remoteList);
            ReleaseCompleteJob();
            if (!BuildDownloadPlan(m_remoteList, m_localList, m_plan, m_totalKiB))
            {
                // A list naming a file outside the installation directory is refused whole,
                // before anything has been created.
                Fail(Message(MSG_INVALID_RESPONSE));
                return;
            }
            m_state = m_totalKiB == 0 ? STATE_FINISH : STATE_PLAN_READY;
        }
        break;

    case STATE_PLAN_READY:
        m_planCursor = 0;
        m_state = STATE_DOWNLOADING;
        break;

    case STATE_DOWNLOADING:
        if (!m_job)
        {
            StartDownload();
        }
        else
        {
            UpdateProgress();
            if (m_job->IsComplete())
                CommitFile();
        }
        break;

    case STATE_FINISH:
        m_window.SetProgressPos(100);
        m_window.EnablePlay(true);
        m_window.SetStatusText(Message(MSG_END));
        m_state = STATE_DONE;
        break;

    default:
        break;
    }
}

void cUpdateTask::StartDownload()
{
    const cVersionEntry& entry = m_plan[m_planCursor];
    cDownloadRequest request;
    request.localPath = DecodeFileName(entry.name);
    m_window.SetStatusText(
        (std::wstring(Message(MSG_DOWNLOADING)) + WidenBytes(request.localPath)).c_str());
    if (entry.name == INSTALL_LAUNCHER_NAME)
        request.localPath += INSTALL_LAUNCHER_DOWNLOAD_SUFFIX;
    request.url = std::string(UpdateServerBase) + entry.name;
    StartJob(request);
}

void cUpdateTask::UpdateProgress()
{
    // Unsigned 32-bit throughout: the product wraps, and only the low 16 bits reach the bar.
    const uint32_t receivedKiB = static_cast<uint32_t>(m_job->Received()) >> 10;
    m_window.SetProgressPos((receivedKiB + m_doneKiB) * 100u / m_totalKiB);
}

void cUpdateTask::CommitFile()
{
    const cVersionEntry entry = m_plan[m_planCursor];
    const uint32_t length = static_cast<uint32_t>(m_job->ContentLength());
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
    WriteVersionList(INSTALL_LOCAL_LIST_NAME, m_localList);

    ReleaseCompleteJob();

    if (entry.name == INSTALL_LAUNCHER_NAME)
    {
        // The new launcher finishes the update; the list already records its version, so it
        // does not fetch itself again. It is named by its full path: a bare name would first
        // be looked for in the directory of the running program, which need not be the
        // installation directory.
        const std::string commandLine =
            "\"" + FullPathOf(INSTALL_LAUNCHER_DOWNLOAD_NAME) + "\" " + INSTALL_RESTART_SWITCH;
        if (RunCommandLine(commandLine))
        {
            EndLauncherProcess();
            return;
        }
    }

    ++m_planCursor;
    if (m_planCursor >= m_plan.size())
        m_state = STATE_FINISH;
}

void cUpdateTask::Fail(const wchar_t* text)
{
    // Both before the box: with no job and STATE_FAILED, the ticks that the box's own message
    // loop delivers do nothing, so the box shows once.
    AbandonJob();
    m_state = STATE_FAILED;
    m_window.ShowErrorBox(text);
    EndLauncherProcess();
}
