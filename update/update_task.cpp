// The update task. Every step runs on the dialog's thread, inside WM_INITDIALOG (Start), a
// timer tick or a job's end notice (Tick); the download itself runs on the job's worker
// thread, and the task only reads the job's published values. The task reaches the dialog
// solely through cUpdateWindow.
//
// Every relative file name below ("version_list.txt", the decoded download paths,
// "Launcher.exe.tmp") refers to the installation directory: Start makes it the current
// directory, and when it cannot, nothing is downloaded or written at all.
#include "update/update_task.h"

#include "net/download_result.h"
#include "product/build_settings.h"
#include "product/installation_names.h"
#include "product/message_catalogue.h"
#include "product/wide_local_path.h"
#include "update/launcher_replacement.h"
#include "update/update_platform.h"

#include <algorithm>

#include <chrono>
#include <ctime>
#include <new>
#include <utility>

namespace
{

// The update server's base address, host then "/WIN/", without a scheme.
std::string UpdateServerBase()
{
    return std::string(BUILD_UPDATE_HOST) + "/WIN/";
}

// The error text is formatted into a buffer of this many wide characters, terminator included.
constexpr size_t UPDATE_ERROR_TEXT_SIZE = 128;
constexpr size_t UPDATE_WIDE_NAME_SIZE = 256;
// The most steps one Tick takes: the list, the plan and the first file's start, or a commit
// and the next start, fit well within it.
constexpr int UPDATE_STEPS_PER_TICK = 4;

uint64_t NowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Runs on the list job's worker, over the server's whole list: the local list is read and
// indexed, the server's parsed and the plan built (which creates the directories the listed
// files need, or nothing when the list is refused). With 100,000 entries this takes longer
// than the dialog's thread may stand still.
void PrepareLists(cListPreparation& preparation, const char* body, int32_t length)
{
    // Nothing may be thrown across the worker's thread: memory running out here (a hostile
    // list, a starved machine) is handed over as a result, and the task reports it.
    try
    {
        // A keyed launcher reads no byte of a list that the record does not vouch for, and
        // refuses a signed list with a file it could not check, before anything is created.
        preparation.trusted =
            !SIGNING_KEY_PRESENT ||
            preparation.gate.AcceptList(SIGNING_PUBLIC_KEYS.data(), SIGNING_KEY_COUNT, body,
                                        static_cast<size_t>(length),
                                        static_cast<uint64_t>(std::time(nullptr)));
        if (!preparation.trusted)
            return;
        cVersionList remote;
        ParseVersionList(body, body + length, remote);
        preparation.trusted = !SIGNING_KEY_PRESENT || (ListHasDigestTags(remote) &&
                                                       preparation.gate.BlocksFollowList(remote));
        if (!preparation.trusted)
            return;
        cVersionList local;
        ReadVersionListFile(INSTALL_LOCAL_LIST_NAME, local);
        preparation.accepted =
            BuildDownloadPlan(std::move(remote), local, preparation.plan, preparation.totalKiB);
        preparation.local = cLocalList(INSTALL_LOCAL_LIST_NAME, LOCAL_LIST_WRITE_INTERVAL_MS);
        preparation.local.Adopt(std::move(local));
    }
    catch (const std::bad_alloc&)
    {
        preparation.outOfMemory = true;
    }
}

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
    // A length that frames no body: not a number, two different ones, or more than a
    // version list may be.
    case SF_ERROR_LENGTH:
        return MSG_INVALID_RESPONSE;
    case SF_ERROR_DIGEST:
    case SF_ERROR_OVERSIZE:
    // A listed name that would replace another file: the list cannot be installed here.
    case SF_ERROR_ALIAS:
        // Not the file the signed list names: the update as a whole has failed.
        return MSG_UPDATE_FAILED;
    case SF_ERROR_TIMEOUT:
        return MSG_TIMEOUT;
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
    // As mbstowcs in the "C" locale: the characters the file calls see for the same bytes.
    // The conversion ends at a NUL and fills at most 255 characters plus the terminator.
    const size_t end = std::min({bytes.find('\0'), bytes.size(), UPDATE_WIDE_NAME_SIZE - 1});
    return WideLocalPath(std::string_view(bytes).substr(0, end));
}

cUpdateTask::~cUpdateTask()
{
    // The window was closed: the files finished so far are kept in the list.
    m_localList.Flush(NowMs());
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
    cDownloadRequest told = request;
    told.notifyEnd = m_window.TickRequester();
    m_job = NewDownloadJob(told);
}

void cUpdateTask::ReleaseCompleteJob()
{
    m_job.reset();
}

void cUpdateTask::Start()
{
    // Memory runs out only under a hostile list or a starved machine; either way the player
    // is told, instead of the window vanishing with the process.
    try
    {
        Begin();
    }
    catch (const std::bad_alloc&)
    {
        Fail(Message(MSG_UPDATE_FAILED));
    }
}

void cUpdateTask::Begin()
{
    // The local list is read by the list job's worker, with the server's list.
    const bool inInstallDirectory = EnterInstallDirectory(m_installPath);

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
    if (!SIGNING_KEY_PRESENT)
    {
        StartListJob();
        return;
    }
    m_release.ReadKeptRecord();
    // Beside the list and with the same two slashes.
    cDownloadRequest request;
    request.url = UpdateServerBase() + "/" + INSTALL_RELEASE_RECORD_NAME;
    m_waitingForRecord = true;
    StartJob(request);
}

void cUpdateTask::StartListJob()
{
    cDownloadRequest request;
    // Two slashes in a row: UpdateServerBase ends in "/" and this path begins with one.
    // Servers' rewrite rules and publishers' trees match the request with both slashes, and
    // one slash would miss them.
    request.url = UpdateServerBase() + "/" + INSTALL_LOCAL_LIST_NAME;
    m_preparation = std::make_shared<cListPreparation>();
    // The worker checks the list against the record; it comes back with the preparation.
    m_preparation->gate = std::move(m_release);
    request.digestBody = [preparation = m_preparation](const char* body, int32_t length)
    { PrepareLists(*preparation, body, length); };
    StartJob(request);
}

void cUpdateTask::Tick()
{
    try
    {
        for (int step = 0; step < UPDATE_STEPS_PER_TICK; ++step)
            if (!Step())
                break;
        // Files finished within the interval reach the list even while a long download runs.
        if (m_state != eState::FAILED && m_state != eState::DONE)
            WriteListIfDue();
    }
    catch (const std::bad_alloc&)
    {
        Fail(Message(MSG_UPDATE_FAILED));
    }
}

bool cUpdateTask::WriteListIfDue()
{
    // A list that cannot be rewritten (a full disk) would make every later start wrong: the
    // old list stays, and the player is told.
    if (m_localList.WriteIfDue(NowMs()))
        return true;
    Fail(Message(MSG_UPDATE_FAILED));
    return false;
}

bool cUpdateTask::KeepRelease()
{
    // A release that is not kept would leave an older one acceptable next time, so a record
    // that cannot be written (a full disk) ends the update as a list that cannot be written
    // does.
    if (m_release.KeepAcceptedRecord())
        return true;
    Fail(Message(MSG_UPDATE_FAILED));
    return false;
}

bool cUpdateTask::FlushList()
{
    if (m_localList.Flush(NowMs()))
        return true;
    Fail(Message(MSG_UPDATE_FAILED));
    return false;
}

bool cUpdateTask::Step()
{
    if (m_job)
    {
        const int32_t code = m_job->Error();
        if (code != 0)
        {
            // No record on the server is a release that cannot be trusted, not a bad answer.
            if (m_waitingForRecord && code == SF_ERROR_STATUS)
                Fail(Message(MSG_UPDATE_FAILED));
            else
                Fail(JobErrorText(code).c_str());
            return false;
        }
    }
    if (m_installMissing && m_state == eState::WAIT_LIST)
    {
        Fail(Message(MSG_INSTALL_ERROR));
        return false;
    }

    switch (m_state)
    {
    case eState::WAIT_LIST:
    {
        if (!m_job || !m_job->IsComplete())
            return false;
        if (m_waitingForRecord)
        {
            m_release.TakeRecord(m_job->Body(), static_cast<size_t>(m_job->ContentLength()));
            ReleaseCompleteJob();
            m_waitingForRecord = false;
            StartListJob();
            return false;
        }
        // The worker has parsed and planned; its finish publishes the results, and it
        // touches them no more.
        cListPreparation& prepared = *m_preparation;
        m_localList = std::move(prepared.local);
        m_plan = std::move(prepared.plan);
        m_totalKiB = prepared.totalKiB;
        const bool accepted = prepared.accepted;
        const bool trusted = prepared.trusted;
        const bool outOfMemory = prepared.outOfMemory;
        m_release = std::move(prepared.gate);
        ReleaseCompleteJob();
        m_preparation.reset();
        if (!trusted || outOfMemory)
        {
            Fail(Message(MSG_UPDATE_FAILED));
            return false;
        }
        if (!accepted)
        {
            // A list naming a file outside the installation directory is refused whole,
            // before anything has been created.
            Fail(Message(MSG_INVALID_RESPONSE));
            return false;
        }
        // A launcher that could not put itself in place runs as the downloaded copy:
        // fetching itself again would only start the same copy once more. The next
        // ordinary start takes the launcher up again.
        if (RunsAsLauncherDownload())
            LeaveLauncherOut();
        // Decided on the entries, not on their sizes: files under 1 KiB add nothing to the
        // total but must be fetched all the same.
        m_state = m_plan.files.empty() ? eState::FINISH : eState::PLAN_READY;
        return true;
    }

    case eState::PLAN_READY:
        m_planCursor = 0;
        m_state = eState::DOWNLOADING;
        return true;

    case eState::DOWNLOADING:
        if (!m_job)
        {
            StartDownload();
            return false;
        }
        UpdateProgress();
        if (!m_job->IsComplete())
            return false;
        return CommitFile();

    case eState::FINISH:
        // A release with nothing left to change is accepted here all the same.
        if (!KeepRelease() || !FlushList())
            return false;
        m_window.SetProgressPos(100);
        m_window.EnablePlay(true);
        m_window.SetStatusText(Message(MSG_END));
        m_state = eState::DONE;
        return false;

    default:
        return false;
    }
}

void cUpdateTask::StartDownload()
{
    const cVersionEntry& entry = m_plan.files[m_planCursor];
    cDownloadRequest request;
    request.localPath = m_plan.localPaths[m_planCursor];
    m_window.SetStatusText(
        (std::wstring(Message(MSG_DOWNLOADING)) + WidenBytes(request.localPath)).c_str());
    if (entry.name == INSTALL_LAUNCHER_NAME)
        request.localPath += INSTALL_LAUNCHER_DOWNLOAD_SUFFIX;
    request.url = UpdateServerBase() + entry.name;
    request.version = entry.version;
    request.listedSize = entry.size;
    // Every tag of a trusted list is a digest (PrepareLists), so this always succeeds.
    request.verifyBody = SIGNING_KEY_PRESENT && ParseDigestTag(entry.version, request.signedDigest);
    // A file with a block digest in the record is checked by blocks, hashed on several threads.
    request.verifyBlocks =
        request.verifyBody && m_release.BlocksDigestOf(entry.name, request.signedBlocksDigest);
    StartJob(request);
}

void cUpdateTask::UpdateProgress()
{
    // A plan of files under 1 KiB each has no KiB to count: the bar counts its files.
    if (m_totalKiB == 0)
    {
        m_window.SetProgressPos(static_cast<uint32_t>(m_planCursor * 100 / m_plan.files.size()));
        return;
    }
    // Unsigned 32-bit throughout: the product wraps, and only the low 16 bits reach the bar.
    const uint32_t receivedKiB = static_cast<uint32_t>(m_job->Received()) >> 10;
    m_window.SetProgressPos((receivedKiB + m_doneKiB) * 100u / m_totalKiB);
}

void cUpdateTask::LeaveLauncherOut()
{
    cDownloadPlan kept;
    uint32_t keptKiB = 0;
    for (size_t i = 0; i < m_plan.files.size(); ++i)
    {
        if (m_plan.files[i].name == INSTALL_LAUNCHER_NAME)
            continue;
        keptKiB += m_plan.files[i].size >> 10;
        kept.files.push_back(std::move(m_plan.files[i]));
        kept.localPaths.push_back(std::move(m_plan.localPaths[i]));
    }
    m_plan = std::move(kept);
    m_totalKiB = keptKiB;
}

bool cUpdateTask::HandOverToNewLauncher(const cVersionEntry& entry, uint32_t length)
{
    // The files finished so far reach the list before this process may end.
    if (!FlushList())
        return true;
    switch (::HandOverToNewLauncher(entry, length))
    {
    case eHandOver::NEW_LAUNCHER_RUNS:
        EndLauncherProcess();
        return true;
    case eHandOver::RECORD_NOT_WRITTEN:
        Fail(Message(MSG_UPDATE_FAILED));
        return true;
    case eHandOver::NOT_STARTED:
        // The update goes on with the rest of the plan.
        return false;
    }
    return false;
}

bool cUpdateTask::CommitFile()
{
    const cVersionEntry entry = m_plan.files[m_planCursor];
    const uint32_t length = static_cast<uint32_t>(m_job->ContentLength());
    m_doneKiB += length >> 10;

    // The release is recorded before its first change to the local list: from here on this
    // installation accepts no older one, even when the run is cut short after this file.
    if (!KeepRelease())
        return false;
    ReleaseCompleteJob();

    if (entry.name == INSTALL_LAUNCHER_NAME)
    {
        if (HandOverToNewLauncher(entry, length))
            return false;
    }
    else
    {
        // The file is whole and in place: it may be listed. The list file follows within the
        // write interval, or at once before a restart, an error box or the end.
        m_localList.Record(entry.name, entry.version, length);
        if (!WriteListIfDue())
            return false;
    }

    ++m_planCursor;
    if (m_planCursor >= m_plan.files.size())
        m_state = eState::FINISH;
    return true;
}

void cUpdateTask::Fail(const wchar_t* text)
{
    // Both before the box: with no job and the failed state, the ticks that the box's own message
    // loop delivers do nothing, so the box shows once.
    AbandonJob();
    m_state = eState::FAILED;
    m_localList.Flush(NowMs());
    m_window.ShowErrorBox(text);
    EndLauncherProcess();
}
