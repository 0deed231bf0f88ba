// The update task. Every step runs on the dialog's thread, inside WM_INITDIALOG (Start), a
// timer tick or a job's end notice (Tick); the download itself runs on the job's worker
// thread, and the task only reads the job's published values; the end's disk steps run on a
// thread of their own (EndOnDisk). The task reaches the dialog solely through cUpdateWindow,
// and tells it what happened, never in words.
//
// Every relative file name below ("version_list.txt", the decoded download paths,
// "Launcher.exe.tmp") refers to the installation directory: the start-up made it the current
// directory, and when it could not, nothing is downloaded or written at all.
#include "update/update_task.h"

#include "net/block_map.h"
#include "net/download_result.h"
#include "product/build_settings.h"
#include "product/installation_names.h"
#include "update/launcher_replacement.h"
#include "update/listed_names.h"
#include "update/retired_files.h"
#include "update/update_platform.h"
#include "update/volume_limits.h"

#include <algorithm>
#include <unordered_set>

#include <chrono>
#include <ctime>
#include <new>
#include <utility>

namespace
{

// The most steps one Tick takes: the list, the plan and the first file's start, or a commit
// and the next start, fit well within it.
constexpr int UPDATE_STEPS_PER_TICK = 4;
// How long stopped downloads are waited for, after a failure was told or once the window has
// closed, so that their workers can delete what may not be kept. A worker blocked in a
// receive wakes at once; one on a disk that does not answer is let go after this.
constexpr uint32_t UPDATE_STOP_WAIT_MS = 3000;

uint64_t NowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The listed files the plan does not fetch (first entry of each name), the running launcher
// left out: what a repair reads.
cVersionList UnplannedFiles(cVersionList listed, const cDownloadPlan& plan)
{
    std::unordered_set<std::string> seen;
    for (const cVersionEntry& entry : plan.files)
        seen.insert(entry.name);
    cVersionList unplanned;
    for (cVersionEntry& entry : listed)
        if (entry.name != INSTALL_LAUNCHER_NAME && seen.insert(entry.name).second)
            unplanned.push_back(std::move(entry));
    return unplanned;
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
        // A volume that cannot hold a listed file is told of before anything is created or
        // fetched: such a file cannot be installed there already, so the plan would fetch it
        // and fail at its 4 GiB, after gigabytes.
        preparation.fileSystem = CurrentVolumeFileSystem();
        if (const cVersionEntry* tooLarge =
                FirstEntryLargerThan(remote, LargestFileOn(preparation.fileSystem)))
        {
            preparation.volumeTooSmall = true;
            preparation.tooLargePath = DecodeFileName(tooLarge->name);
            return;
        }
        cVersionList local;
        ReadVersionListFile(INSTALL_LOCAL_LIST_NAME, local);
        // Both need the whole server list, which the plan takes over.
        if (SIGNING_KEY_PRESENT || BUILD_REMOVE_RETIRED)
            preparation.retired = FindRetiredFiles(local, remote);
        cVersionList listed;
        if (preparation.repair)
            listed = remote;
        // A repair reads every folder, as it reads every file, and leaves the record for the
        // next start. It is only a cache: a record that cannot be written is read again.
        cFolderRecord folders;
        cFolderRecord* const record = preparation.repair ? nullptr : &folders;
        if (record != nullptr)
            folders.Read(INSTALL_FOLDER_RECORD_NAME);
        const cFolderRecord foldersBefore = folders;
        preparation.accepted = BuildDownloadPlan(std::move(remote), local, preparation.plan,
                                                 preparation.totalKiB, record);
        if (record != nullptr && folders != foldersBefore)
            folders.Write(INSTALL_FOLDER_RECORD_NAME);
        if (preparation.repair && preparation.accepted)
            preparation.unplanned = UnplannedFiles(std::move(listed), preparation.plan);
        preparation.local = cLocalList(INSTALL_LOCAL_LIST_NAME, LOCAL_LIST_WRITE_INTERVAL_MS);
        preparation.local.Adopt(std::move(local));
    }
    catch (const std::bad_alloc&)
    {
        preparation.outOfMemory = true;
    }
}

} // namespace

cUpdateTask::cUpdateTask(cUpdateWindow& window)
    : cUpdateTask(window, static_cast<size_t>(BUILD_CONNECTIONS),
                  UpdateAddresses(BUILD_UPDATE_HOST))
{
}

cUpdateTask::cUpdateTask(cUpdateWindow& window, size_t connections, std::vector<std::string> hosts)
    : m_window(window), m_hosts(std::move(hosts)), m_downloads(connections)
{
}

cUpdateTask::~cUpdateTask()
{
    // The end's thread owns the list until it is done.
    m_end.Wait();
    // The window was closed: the running downloads stop as after a failure, and the files
    // finished so far are kept in the list.
    if (m_state == eState::DOWNLOADING)
    {
        m_downloads.StopAll();
        SettleStoppedDownloads();
    }
    m_localList.Flush(NowMs());
    AbandonJob();
}

void cUpdateTask::AbandonJob()
{
    AbandonPathsJob();
    // Deliberately not destroyed: the destructor of a job waits for its worker thread, which
    // may be blocked on the network for as long as the server likes. The worker only ever
    // touches its own job, so letting the job go is safe; it ends with the process.
    if (m_job)
        m_job.release()->Abandon();
}

void cUpdateTask::StartJob(const cDownloadRequest& request)
{
    m_jobHost = m_hosts.Current();
    cDownloadRequest told = request;
    told.notifyEnd = m_window.TickRequester();
    m_job = NewDownloadJob(told);
}

void cUpdateTask::ReleaseCompleteJob()
{
    m_job.reset();
}

void cUpdateTask::Start(const cUpdateStart& start)
{
    m_repair = start.repair;
    m_installMissing = !start.inInstallDirectory;
    // Memory runs out only under a hostile list or a starved machine; either way the player
    // is told, instead of the window vanishing with the process.
    try
    {
        Begin();
    }
    catch (const std::bad_alloc&)
    {
        Fail(cUpdateFailure(eUpdateFailure::OUT_OF_MEMORY));
    }
}

void cUpdateTask::Begin()
{
    m_window.ShowStart();
    // Relative names would land wherever the launcher was started from; the first tick
    // reports the missing installation instead of updating. The local list is read by the
    // list job's worker, with the server's list.
    if (m_installMissing)
        return;
    if (SIGNING_KEY_PRESENT)
        m_release.ReadKeptRecord();
    StartReleaseJob();
}

void cUpdateTask::StartReleaseJob()
{
    StartPathsJob();
    if (!SIGNING_KEY_PRESENT)
    {
        StartListJob();
        return;
    }
    // Beside the list and with the same two slashes.
    cDownloadRequest request;
    request.url = m_hosts.Base() + "/" + INSTALL_RELEASE_RECORD_NAME;
    m_waitingForRecord = true;
    StartJob(request);
}

void cUpdateTask::StartListJob()
{
    cDownloadRequest request;
    // Two slashes in a row: the base ends in "/" and this path begins with one.
    // Servers' rewrite rules and publishers' trees match the request with both slashes, and
    // one slash would miss them.
    request.url = m_hosts.Base() + "/" + INSTALL_LOCAL_LIST_NAME;
    m_preparation = std::make_shared<cListPreparation>();
    // The worker checks the list against the record; it comes back with the preparation.
    m_preparation->gate = std::move(m_release);
    m_preparation->repair = m_repair;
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
        if (m_state != eState::FAILED && m_state != eState::HANDED_OVER &&
            m_state != eState::DONE && m_state != eState::ENDING)
            WriteListIfDue();
    }
    catch (const std::bad_alloc&)
    {
        Fail(cUpdateFailure(eUpdateFailure::OUT_OF_MEMORY));
    }
}

bool cUpdateTask::WriteListIfDue()
{
    // A list that cannot be rewritten (a full disk) would make every later start wrong: the
    // old list stays, and the player is told.
    if (m_localList.WriteIfDue(NowMs()))
        return true;
    Fail(cUpdateFailure(eUpdateFailure::NOT_WRITTEN));
    return false;
}

bool cUpdateTask::KeepRelease()
{
    // A release that is not kept would leave an older one acceptable next time, so a record
    // that cannot be written (a full disk) ends the update as a list that cannot be written
    // does.
    if (m_release.KeepAcceptedRecord())
        return true;
    Fail(cUpdateFailure(eUpdateFailure::NOT_WRITTEN));
    return false;
}

bool cUpdateTask::FlushList()
{
    if (m_localList.Flush(NowMs()))
        return true;
    Fail(cUpdateFailure(eUpdateFailure::NOT_WRITTEN));
    return false;
}

bool cUpdateTask::Step()
{
    if (m_job)
    {
        const int32_t code = m_job->Error();
        if (code != 0)
        {
            // Whatever a host answered instead of a usable record or list, another host may
            // hold the release: a stale cache's edge, a mirror half synced, a host that is down.
            if (IsLocalFailure(code))
                Fail(JobFailure(code));
            else
                PassOverHost(JobFailure(code));
            return false;
        }
    }
    if (m_installMissing && m_state == eState::WAIT_LIST)
    {
        Fail(cUpdateFailure(eUpdateFailure::INSTALLATION_MISSING));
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
        m_retired = std::move(prepared.retired);
        m_checked = std::move(prepared.unplanned);
        m_totalKiB = prepared.totalKiB;
        const bool accepted = prepared.accepted;
        const bool trusted = prepared.trusted;
        const bool outOfMemory = prepared.outOfMemory;
        cUpdateFailure volumeTooSmall(eUpdateFailure::VOLUME_TOO_SMALL);
        volumeTooSmall.fileSystem = prepared.fileSystem;
        volumeTooSmall.localPath = prepared.tooLargePath;
        const bool tooSmall = prepared.volumeTooSmall;
        m_release = std::move(prepared.gate);
        ReleaseCompleteJob();
        m_preparation.reset();
        if (outOfMemory)
        {
            Fail(cUpdateFailure(eUpdateFailure::OUT_OF_MEMORY));
            return false;
        }
        // A release this installation may not take (a record that does not vouch for the
        // list, signed under another key, expired or older than the kept one), or a list
        // naming a file outside the installation directory, refused whole before anything
        // was created: the next host may serve a release that can be taken.
        if (!trusted)
        {
            PassOverHost(cUpdateFailure(eUpdateFailure::LIST_NOT_TRUSTED));
            return false;
        }
        if (tooSmall)
        {
            Fail(volumeTooSmall);
            return false;
        }
        if (!accepted)
        {
            PassOverHost(cUpdateFailure(eUpdateFailure::LIST_LEAVES_INSTALLATION));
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
        if (m_repair)
            StartCheck();
        return true;
    }

    case eState::CHECKING:
        return PollCheck();

    case eState::PLAN_READY:
        // The addresses depend on whether the tree serves digest paths.
        if (!TakeDigestPaths())
            return false;
        // The new launcher comes first and alone: the restart into it happens before any
        // other file is fetched.
        m_filesDone = 0;
        m_progressShown = 0;
        m_downloads.Begin(m_plan.files.size(), m_plan.files.front().name == INSTALL_LAUNCHER_NAME);
        m_state = eState::DOWNLOADING;
        return true;

    case eState::DOWNLOADING:
        return StepDownloads();

    case eState::FINISH:
        // Each of the end's steps may wait on the disk (a flush on a busy disk takes as long
        // as the disk likes), so none runs on the dialog's thread; its thread asks for the
        // tick that shows the end.
        m_state = eState::ENDING;
        m_end.Start([this] { EndOnDisk(); }, m_window.TickRequester());
        return true;

    case eState::ENDING:
        if (m_end.Done())
            ShowEnd();
        return false;

    default:
        return false;
    }
}

void cUpdateTask::StartDownload(size_t index)
{
    const cVersionEntry& entry = m_plan.files[index];
    cDownloadRequest request;
    request.localPath = m_plan.localPaths[index];
    m_window.ShowDownload(request.localPath);
    m_statusEntry = index;
    if (entry.name == INSTALL_LAUNCHER_NAME)
        request.localPath += INSTALL_LAUNCHER_DOWNLOAD_SUFFIX;
    request.partFolder = INSTALL_PART_FOLDER_NAME;
    request.noPartRecord = index < m_plan.noPartRecord.size() && m_plan.noPartRecord[index];
    request.version = entry.version;
    request.listedSize = entry.size;
    // A tag that is a digest names the file's bytes: they are held to it and to the listed
    // size, whoever made the list. Every tag of a trusted signed list is one (PrepareLists).
    request.verifyBody = ParseDigestTag(entry.version, request.signedDigest);
    // A tree that serves its files under their digests too is fetched there: an address whose
    // content never changes, which no cache can hand out from an older release. A tag set by
    // hand names no digest, and such a file keeps its bytes from release to release.
    request.url = m_paths.present && request.verifyBody
                      ? m_hosts.Current() + "/" + DigestPathOfTag(entry.version)
                      : m_hosts.Base() + entry.name;
    request.tagSigned = SIGNING_KEY_PRESENT;
    // A file with a block digest in the record is checked by blocks, hashed on several threads.
    request.verifyBlocks =
        request.tagSigned && m_release.BlocksDigestOf(entry.name, request.signedBlocksDigest);
    // A large file whose old copy is installed is patched by blocks (net/block_map.h); a keyed
    // launcher only from a map the record vouches for.
    request.mapSigned =
        request.tagSigned && m_release.MapDigestOf(entry.name, request.signedMapDigest);
    if (entry.size >= BLOCK_MAP_MIN_FILE_SIZE && entry.name != INSTALL_LAUNCHER_NAME &&
        (!request.tagSigned || request.mapSigned))
        request.blockMapUrl = m_hosts.Current() + "/" + BlockMapPath(entry.name, request);
    // The release becomes the floor before its first file takes its place, even when the run
    // is cut short right after; the worker writes it, not this thread.
    if (SIGNING_KEY_PRESENT)
        request.beforeReplace = [keeping = m_release.Keeping()] { return keeping->Keep(); };
    request.notifyEnd = m_window.TickRequester();
    m_downloads.Add(index, m_hosts.Current(), NewDownloadJob(request));
}

std::string cUpdateTask::BlockMapPath(const std::string& name,
                                      const cDownloadRequest& request) const
{
    // A keyed launcher knows the map's digest from the signed record, one without a key from
    // the tree's file of digest paths.
    if (m_paths.present && request.mapSigned)
        return DigestPathOf(request.signedMapDigest);
    if (m_paths.present && !request.tagSigned)
        if (const auto found = m_paths.maps.find(name); found != m_paths.maps.end())
            return DigestPathOf(found->second);
    return std::string(BLOCK_MAP_SERVER_FOLDER) + "/" + name;
}

void cUpdateTask::StartPathsJob()
{
    AbandonPathsJob();
    m_paths = cDigestPaths();
    // Beside the list and with the same two slashes; fetched alongside the record or the list,
    // so that it costs no round trip of its own.
    cDownloadRequest request;
    request.url = m_hosts.Base() + "/" + DIGEST_PATHS_FILE_NAME;
    request.notifyEnd = m_window.TickRequester();
    m_pathsJob = NewDownloadJob(request);
}

bool cUpdateTask::TakeDigestPaths()
{
    if (!m_pathsJob)
        return true;
    if (!m_pathsJob->Ended())
        return false;
    // Any failure (a tree of an older make-version-list has no such file: 404) leaves the
    // files to be fetched by name, as they always were; the file cannot fail the update.
    if (m_pathsJob->IsComplete())
        ParseDigestPaths(m_pathsJob->Body(), m_pathsJob->Body() + m_pathsJob->ContentLength(),
                         m_paths);
    m_pathsJob.reset();
    return true;
}

void cUpdateTask::AbandonPathsJob()
{
    // As the other jobs are let go: its worker may still wait on the network.
    if (m_pathsJob)
        m_pathsJob.release()->Abandon();
}

void cUpdateTask::EndOnDisk()
{
    m_endWritten = false;
    try
    {
        // A release with nothing left to change is accepted here all the same; only once
        // every listed file is in place and the release is kept, the retired files go.
        if (!m_release.KeepAcceptedRecord())
            return;
        RemoveRetiredFiles();
        // Every download is over: the folder of their small parts is empty.
        RemoveEmptyFolder(INSTALL_PART_FOLDER_NAME);
        m_endWritten = m_localList.Flush(NowMs());
    }
    catch (const std::bad_alloc&)
    {
        // Memory ran out: the end is not written, and ShowEnd reports it as it would a write
        // that failed.
    }
}

void cUpdateTask::ShowEnd()
{
    m_end.Wait();
    if (!m_endWritten)
    {
        // A release that is not kept would leave an older one acceptable next time, and a
        // list that is not written would make every later start wrong: the player is told.
        Fail(cUpdateFailure(eUpdateFailure::NOT_WRITTEN));
        return;
    }
    m_state = eState::DONE;
    m_window.ShowEnd();
}

void cUpdateTask::RemoveRetiredFiles()
{
    // Only after every listed file is in place, so that an update cut short removes nothing.
    std::vector<std::string> removed;
    for (const std::string& name : m_retired)
        if (RemoveInstalledFile(DecodeFileName(name)))
            removed.push_back(name);
    m_localList.Drop(removed);
}

void cUpdateTask::StartCheck()
{
    // What the plan fetches anyway (missing, or listed with another tag) is not read; nor is
    // the running launcher, whose tag the ordinary update already compares.
    std::vector<cCheckedFile> files;
    for (const cVersionEntry& entry : m_checked)
    {
        cCheckedFile file;
        file.localPath = DecodeFileName(entry.name);
        file.size = entry.size;
        // Every tag of a signed list is a digest; a keyed launcher checks large files by the
        // signed block digest, hashed side by side.
        file.hasDigest = ParseDigestTag(entry.version, file.digestPrefix);
        file.hasBlocksDigest =
            SIGNING_KEY_PRESENT && m_release.BlocksDigestOf(entry.name, file.blocksDigest);
        files.push_back(std::move(file));
    }
    m_check = std::make_unique<cInstallationCheck>();
    m_window.ShowCheck();
    m_window.ShowProgress(0);
    if (!m_check->Start(std::move(files)))
    {
        Fail(cUpdateFailure(eUpdateFailure::CHECK_NOT_STARTED));
        return;
    }
    m_state = eState::CHECKING;
}

bool cUpdateTask::PollCheck()
{
    const uint64_t total = m_check->TotalBytes();
    if (!m_check->Done())
    {
        m_window.ShowProgress(
            total == 0 ? 0 : static_cast<uint32_t>(m_check->CheckedBytes() * 100 / total));
        return false;
    }
    for (const size_t index : m_check->Differing())
    {
        m_totalKiB += m_checked[index].size >> 10;
        m_plan.localPaths.push_back(DecodeFileName(m_checked[index].name));
        m_plan.files.push_back(std::move(m_checked[index]));
    }
    m_check.reset();
    m_checked.clear();
    m_window.ShowProgress(0);
    m_state = m_plan.files.empty() ? eState::FINISH : eState::PLAN_READY;
    return true;
}

void cUpdateTask::UpdateProgress()
{
    // A plan of files under 1 KiB each has no KiB to count: the bar counts its files.
    if (m_totalKiB == 0)
    {
        m_window.ShowProgress(static_cast<uint32_t>(m_filesDone * 100 / m_plan.files.size()));
        return;
    }
    // 64 bits: a plan of files of many GiB each would wrap 32-bit products at once. Files
    // larger than listed can carry the count past the total; the bar is full then. A count
    // too large to multiply by 100 (2^57 KiB, beyond any real plan) is divided first.
    const uint64_t countedKiB = m_downloads.ReceivedKiB() + m_doneKiB;
    uint64_t position = 100;
    if (countedKiB < m_totalKiB)
        position = countedKiB <= UINT64_MAX / 100 ? countedKiB * 100 / m_totalKiB
                                                  : countedKiB / (m_totalKiB / 100);
    m_progressShown = std::max(m_progressShown, static_cast<uint32_t>(position));
    m_window.ShowProgress(m_progressShown);
}

void cUpdateTask::LeaveLauncherOut()
{
    cDownloadPlan kept;
    uint64_t keptKiB = 0;
    for (size_t i = 0; i < m_plan.files.size(); ++i)
    {
        if (m_plan.files[i].name == INSTALL_LAUNCHER_NAME)
            continue;
        keptKiB += m_plan.files[i].size >> 10;
        kept.files.push_back(std::move(m_plan.files[i]));
        kept.localPaths.push_back(std::move(m_plan.localPaths[i]));
        if (i < m_plan.noPartRecord.size())
            kept.noPartRecord.push_back(m_plan.noPartRecord[i]);
    }
    m_plan = std::move(kept);
    m_totalKiB = keptKiB;
}

bool cUpdateTask::HandOverToNewLauncher(const cVersionEntry& entry, uint64_t length)
{
    // The files finished so far reach the list before this process may end.
    if (!FlushList())
        return true;
    switch (::HandOverToNewLauncher(entry, length))
    {
    case eHandOver::NEW_LAUNCHER_RUNS:
        // This run is over: it ends, and lets go of the installation, for the new launcher.
        m_state = eState::HANDED_OVER;
        m_window.ShowHandOver();
        return true;
    case eHandOver::RECORD_NOT_WRITTEN:
        Fail(cUpdateFailure(eUpdateFailure::NOT_WRITTEN));
        return true;
    case eHandOver::NOT_STARTED:
        // The update goes on with the rest of the plan.
        return false;
    }
    return false;
}

bool cUpdateTask::CommitFile(cRunningDownload& done)
{
    const cVersionEntry entry = m_plan.files[done.entry];
    const uint64_t length = static_cast<uint64_t>(done.job->ContentLength());
    m_doneKiB += length >> 10;

    // The release is recorded before its first change to the local list: from here on this
    // installation accepts no older one, even when the run is cut short after this file.
    if (!KeepRelease())
        return false;
    done.job.reset();

    if (entry.name == INSTALL_LAUNCHER_NAME)
    {
        if (HandOverToNewLauncher(entry, length))
            return false;
    }
    else
    {
        // The file is whole and in place: it may be listed. The list file follows within the
        // write interval, or at once before a restart, a failure or the end.
        m_localList.Record(entry.name, entry.version, length);
        if (!WriteListIfDue())
            return false;
    }

    ++m_filesDone;
    return true;
}

void cUpdateTask::Fail(const cUpdateFailure& failure)
{
    // The end's thread owns the list until it is done.
    m_end.Wait();
    // Both before the window is told: with no job and the failed state, the ticks that its
    // message loop delivers while the player reads do nothing, so the failure shows once.
    AbandonJob();
    const bool downloading = m_state == eState::DOWNLOADING;
    m_state = eState::FAILED;
    // The other downloads stop while the player reads; the failure names the one that failed.
    m_downloads.StopAll();
    m_localList.Flush(NowMs());
    m_window.ShowFailure(failure);
    if (downloading)
        SettleStoppedDownloads();
}

cUpdateFailure cUpdateTask::JobFailure(int32_t code) const
{
    // No record on the server is a release that cannot be trusted, not a bad answer.
    const bool noRecord =
        m_waitingForRecord && (code == SF_ERROR_STATUS || code == SF_ERROR_NOT_FOUND);
    return cUpdateFailure(noRecord ? eUpdateFailure::RECORD_MISSING : eUpdateFailure::DOWNLOAD,
                          code, m_jobHost, m_job ? m_job->ProxyName() : std::string());
}

bool cUpdateTask::PassOverHost(const cUpdateFailure& fault)
{
    if (!m_firstHostFault)
        m_firstHostFault = fault;
    // The record's and the list's jobs are started on the current host, one at a time.
    m_hosts.MarkFailed(m_hosts.Current());
    if (!m_hosts.AnyLeft())
    {
        // The first host is the one the player's build names first: its fault tells most.
        const cUpdateFailure first = *m_firstHostFault;
        Fail(first);
        return false;
    }
    // The failed job's worker has ended: it touches neither the job nor the preparation again.
    AbandonJob();
    // The release record travels with the list's preparation; it comes back for the next try.
    if (m_preparation)
    {
        m_release = std::move(m_preparation->gate);
        m_preparation.reset();
    }
    StartReleaseJob();
    return true;
}

bool cUpdateTask::StepDownloads()
{
    // Before the commits, so that a file's last bytes show before its KiB count as done; a
    // failure goes straight to the window.
    if (m_downloads.RunningCount() > 0 && !m_downloads.AnyFailed())
        UpdateProgress();
    cRunningDownload ended;
    while (m_downloads.TakeEnded(ended))
    {
        const int32_t code = ended.job->Error();
        if (code == 0)
        {
            if (!CommitFile(ended))
                return false;
            continue;
        }
        if (IsHostFailure(code))
        {
            m_hosts.MarkFailed(ended.host);
            if (m_hosts.AnyLeft())
            {
                // A kept part stays beside the target: the next host continues it.
                ended.job.reset();
                m_downloads.Retry(ended.entry);
                continue;
            }
        }
        // The failed job is let go like a running one: the failure names it, the others stop.
        const std::string proxy = ended.job->ProxyName();
        ended.job.release()->Abandon();
        Fail(cUpdateFailure(eUpdateFailure::DOWNLOAD, code, ended.host, proxy));
        return false;
    }
    size_t next = 0;
    while (m_downloads.NextToStart(next))
        StartDownload(next);
    if (m_downloads.Done())
    {
        m_state = eState::FINISH;
        return true;
    }
    // The status line keeps naming a file that is still on its way.
    const std::vector<cRunningDownload>& running = m_downloads.Running();
    if (!running.empty() &&
        std::none_of(running.begin(), running.end(),
                     [this](const cRunningDownload& r) { return r.entry == m_statusEntry; }))
    {
        m_statusEntry = running.back().entry;
        m_window.ShowDownload(m_plan.localPaths[m_statusEntry]);
    }
    return false;
}

void cUpdateTask::SettleStoppedDownloads()
{
    m_downloads.WaitEnded(UPDATE_STOP_WAIT_MS);
    // A download that completed before its stop took effect is whole and in place.
    for (const cRunningDownload& running : m_downloads.Running())
        if (running.job->IsComplete() && m_plan.files[running.entry].name != INSTALL_LAUNCHER_NAME)
        {
            const cVersionEntry& entry = m_plan.files[running.entry];
            m_localList.Record(entry.name, entry.version,
                               static_cast<uint64_t>(running.job->ContentLength()));
        }
    m_downloads.AbandonAll();
    m_localList.Flush(NowMs());
    // Empty once the stopped downloads have deleted their parts; one still running past the
    // wait keeps it, and the next start clears it.
    RemoveEmptyFolder(INSTALL_PART_FOLDER_NAME);
}
