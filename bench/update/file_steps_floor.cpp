// The floor of a small file's cost under Wine: the file steps the download job takes for one
// small file (Open and Finish in download/part_store.cpp) and nothing else, with no
// network and no window. Run by run_pace_bench.py --floor-rounds, which times 150 and 750
// files in the pace benchmark's layout with 1 and 8 threads, next to curl on loopback.
//
//   file_steps_floor <installation folder> <files> <threads> [beside]
//
// In the installation folder each file becomes small/f000000.pak, small/f000001.pak, ...
// (2,560 bytes, as the pace benchmark serves them), fresh as in a first update: a part
// created, written, flushed and closed, the target's path checked to be its own and
// replaceable (win/target_path.h, the job's own check), the part moved over the target. The
// part is created in the part folder (INSTALL_PART_FOLDER_NAME), as the launcher does for a
// small file; with "beside" it is created beside the target after a look at the target's
// attributes, and the part record is looked for after the move, as the launcher did before
// the part folder. Threads take the next file as the download slots do; they are
// started before the clock (the launcher keeps its workers). Prints "seconds=<s>" for the file
// steps alone, from the first file's start to the last file's move, then "<step>_ms=<ms>" for
// each step (create, write, flush, close, check, move; the record's look with the move): its
// mean time a file on the thread that took it.
#include "product/installation_names.h"
#include "win/target_path.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

constexpr DWORD SMALL_FILE_SIZE = 2560;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring Widen(const char* text)
{
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

// The steps timed apart, in the order a file takes them.
enum eStep
{
    STEP_CREATE,
    STEP_WRITE,
    STEP_FLUSH,
    STEP_CLOSE,
    STEP_CHECK,
    STEP_MOVE,
    STEP_COUNT
};
constexpr const char* STEP_NAMES[STEP_COUNT] = {"create", "write", "flush",
                                                "close",  "check", "move"};

struct cRun
{
    int files = 0;
    bool beside = false;
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    std::atomic<long long> stepTicks[STEP_COUNT] = {};
    HANDLE go = nullptr;
    std::vector<char> body;
};

// Adds the time since `since` to `step`'s total and starts the next step's clock.
void Lap(cRun& run, eStep step, LARGE_INTEGER& since)
{
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    run.stepTicks[step].fetch_add(now.QuadPart - since.QuadPart, std::memory_order_relaxed);
    since = now;
}

bool FileSteps(cRun& run, int index)
{
    wchar_t number[16];
    swprintf(number, 16, L"%06d", index);
    const std::wstring target = std::wstring(L"small\\f") + number + L".pak";
    const std::wstring part = run.beside ? target + Widen(INSTALL_PART_SUFFIX)
                                         : Widen(INSTALL_PART_FOLDER_NAME) + L"\\" +
                                               std::to_wstring(index) + Widen(INSTALL_PART_SUFFIX);
    // A part beside the target comes with the look at the target before anything is written;
    // a part in the part folder with the one look at the end.
    LARGE_INTEGER clock{};
    QueryPerformanceCounter(&clock);
    if (run.beside && IsUnreplaceable(GetFileAttributesW(target.c_str())))
        return false;
    const HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    Lap(run, STEP_CREATE, clock);
    DWORD written = 0;
    bool stored = WriteFile(file, run.body.data(), SMALL_FILE_SIZE, &written, nullptr) &&
                  written == SMALL_FILE_SIZE;
    Lap(run, STEP_WRITE, clock);
    stored = stored && FlushFileBuffers(file);
    Lap(run, STEP_FLUSH, clock);
    if (!CloseHandle(file) || !stored)
        return false;
    Lap(run, STEP_CLOSE, clock);
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    if (!PathIsItsOwn(target, attributes) || IsUnreplaceable(attributes))
        return false;
    Lap(run, STEP_CHECK, clock);
    if (!MoveFileExW(part.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return false;
    if (run.beside)
    {
        const std::wstring record = target + Widen(INSTALL_PART_RECORD_SUFFIX);
        if (GetFileAttributesW(record.c_str()) != INVALID_FILE_ATTRIBUTES)
            DeleteFileW(record.c_str());
    }
    Lap(run, STEP_MOVE, clock);
    return true;
}

DWORD WINAPI Worker(LPVOID parameter)
{
    cRun& run = *static_cast<cRun*>(parameter);
    WaitForSingleObject(run.go, INFINITE);
    for (int index = run.next.fetch_add(1); index < run.files; index = run.next.fetch_add(1))
        if (!FileSteps(run, index))
            run.failures.fetch_add(1);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || (argc > 4 && std::string(argv[4]) != "beside"))
    {
        std::fprintf(stderr, "usage: file_steps_floor <installation folder> <files> <threads> "
                             "[beside]\n");
        return 2;
    }
    if (!SetCurrentDirectoryA(argv[1]))
    {
        std::fprintf(stderr, "file_steps_floor: %s cannot be entered\n", argv[1]);
        return 1;
    }
    cRun run;
    run.files = std::atoi(argv[2]);
    const int threads = std::atoi(argv[3]);
    run.beside = argc > 4;
    run.body.resize(SMALL_FILE_SIZE);
    for (DWORD k = 0; k < SMALL_FILE_SIZE; ++k)
        run.body[k] = static_cast<char>(k % 251);
    // Made by the plan and by the first small download, before any file's steps.
    CreateDirectoryW(L"small", nullptr);
    if (!run.beside)
        CreateDirectoryW(Widen(INSTALL_PART_FOLDER_NAME).c_str(), nullptr);
    run.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> workers;
    for (int i = 0; i < threads; ++i)
        workers.push_back(CreateThread(nullptr, 0, Worker, &run, 0, nullptr));
    LARGE_INTEGER frequency{};
    LARGE_INTEGER start{};
    LARGE_INTEGER end{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    SetEvent(run.go);
    WaitForMultipleObjects(static_cast<DWORD>(workers.size()), workers.data(), TRUE, INFINITE);
    QueryPerformanceCounter(&end);
    for (HANDLE worker : workers)
        CloseHandle(worker);
    CloseHandle(run.go);
    if (run.failures.load() != 0)
    {
        std::fprintf(stderr, "file_steps_floor: %d of %d files failed\n", run.failures.load(),
                     run.files);
        return 1;
    }
    const double tickSeconds = 1.0 / static_cast<double>(frequency.QuadPart);
    std::printf("seconds=%.6f\n", static_cast<double>(end.QuadPart - start.QuadPart) * tickSeconds);
    // Each step's time on its thread, a file's mean in milliseconds; with several threads the
    // steps overlap, so these add up to more than the wall time a file costs.
    for (int step = 0; step < STEP_COUNT; ++step)
        std::printf("%s_ms=%.4f\n", STEP_NAMES[step],
                    static_cast<double>(run.stepTicks[step].load()) * tickSeconds * 1000.0 /
                        run.files);
    return 0;
}
