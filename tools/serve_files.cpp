#include "tools/serve_files.h"

#include "net/block_map_builder.h"
#include "tools/file_clone.h"
#include "tools/listed_name.h"
#include "tools/patch_estimate.h"
#include "tools/side_writer.h"
#include "update/release_record.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <system_error>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace fs = std::filesystem;

namespace
{

// Bytes read at a time: most of a game's small files in one read, and few enough a thread
// that every processor's buffer together stays small.
constexpr size_t READ_CHUNK = 1 << 20;
// Buffers of a large file's copy in flight between the reader and its writer.
constexpr size_t SIDE_BUFFERS = 4;

std::string Quote(const fs::path& path)
{
    return "\"" + DisplayPath(path) + "\"";
}

// Where the served copy's bytes come from: none to write when the target is a clone or a
// link of the source, else a plain copy written while the source is read.
bool PlaceTarget(const fs::path& source, const fs::path& target, eServeCopy copy,
                 std::ofstream& plain, std::string& problem)
{
    if (copy == eServeCopy::HARD_LINK)
    {
        std::error_code ec;
        fs::create_hard_link(source, target, ec);
        if (ec)
            problem = "cannot be hard-linked as " + Quote(target) + ": " + ec.message() +
                      " (--link needs OUT_DIR on the build folder's file system)";
        return !ec;
    }
    if (CloneFile(source, target))
        return true;
    plain.open(target, std::ios::binary | std::ios::trunc);
    if (!plain)
        problem = "cannot create " + Quote(target);
    return bool(plain);
}

// The SHA-256 of a whole file; false when it cannot be read.
bool DigestOfFile(const fs::path& file, char* buffer, cSha256Value& digest)
{
    std::ifstream in(file, std::ios::binary);
    cSha256 hash;
    if (!in)
        return false;
    while (in)
    {
        in.read(buffer, static_cast<std::streamsize>(READ_CHUNK));
        hash.Add(buffer, static_cast<size_t>(in.gcount()));
    }
    return in.eof() && !in.bad() && hash.Finish(digest);
}

// Whether the earlier release serves the same bytes under the same name. A tag that is a
// digest says so without reading the earlier copy; a tag set by hand needs its bytes.
bool SameAsEarlier(const cServeJob& job, const fs::path& earlierCopy, const cSha256Value& digest,
                   char* buffer)
{
    std::error_code ec;
    if (job.earlier == nullptr || fs::file_size(earlierCopy, ec) != job.size || ec)
        return false;
    std::array<uint8_t, RECORD_TAG_DIGITS / 2> prefix{};
    if (ParseDigestTag(job.earlier->version, prefix))
        return std::equal(prefix.begin(), prefix.end(), digest.begin());
    cSha256Value earlier{};
    return DigestOfFile(earlierCopy, buffer, earlier) && earlier == digest;
}

bool WriteMap(const fs::path& target, const cBlockMap& map, cServedFile& result)
{
    const std::string bytes = FormatBlockMap(map);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out || !Sha256Of(bytes.data(), bytes.size(), result.mapDigest))
    {
        result.problem = "cannot write its block map " + Quote(target);
        return false;
    }
    result.mapBytes = bytes.size();
    return true;
}

void ServeOne(const cServeJob& job, const cServeRoots& roots, eServeCopy copy, char* buffer,
              cServedFile& result)
{
    std::ofstream plain;
    if (!PlaceTarget(*job.source, ServedPath(roots.served, *job.listed), copy, plain,
                     result.problem))
        return;
    std::ifstream in(*job.source, std::ios::binary);
    if (!in)
    {
        result.problem = "cannot be read";
        return;
    }
    cSha256 whole;
    cBlockMapBuilder builder;
    if (job.mapped && !builder.Start(job.size, DefaultBlockSize(job.size)))
    {
        result.problem = "cannot start the hashers of its block map";
        return;
    }
    // A large file's plain copy is written on a thread of its own while the file is hashed.
    std::unique_ptr<cSideWriter> side;
    if (plain.is_open() && job.mapped)
    {
        side = std::make_unique<cSideWriter>(plain, SIDE_BUFFERS, READ_CHUNK);
        if (!side->Started())
            side.reset();
    }
    uint64_t total = 0;
    while (in)
    {
        char* const chunk = side ? side->Next() : buffer;
        in.read(chunk, static_cast<std::streamsize>(READ_CHUNK));
        const auto got = static_cast<size_t>(in.gcount());
        total += got;
        if (job.mapped)
            builder.Add(chunk, got);
        else
            whole.Add(chunk, got);
        if (side)
            side->Write(chunk, got);
        else if (plain.is_open())
            plain.write(chunk, static_cast<std::streamsize>(got));
    }
    const bool written = !side || side->Finish();
    if (in.bad() || total != job.size)
    {
        result.problem = in.bad() ? "read failed" : "changed while it was read";
        return;
    }
    if (plain.is_open())
    {
        plain.close();
        if (!plain || !written)
        {
            result.problem = "write to " + Quote(ServedPath(roots.served, *job.listed)) + " failed";
            return;
        }
    }
    cBlockMap map;
    if (job.mapped)
    {
        if (!builder.Finish(map))
        {
            result.problem = "hashing failed";
            return;
        }
        result.digest = map.fileDigest;
        result.blocksDigest = map.blocksDigest;
        if (!WriteMap(ServedPath(roots.maps, *job.listed), map, result))
            return;
    }
    else if (!whole.Finish(result.digest))
    {
        result.problem = "hashing failed";
        return;
    }
    if (job.earlier == nullptr)
        return;
    const fs::path earlierCopy = ServedPath(roots.earlier, *job.listed);
    result.sameAsEarlier = SameAsEarlier(job, earlierCopy, result.digest, buffer);
    if (job.mapped && job.patchable && !result.sameAsEarlier)
        result.patchFetch = PatchFetchBytes(map, result.mapBytes, earlierCopy);
}

// The order the threads take the jobs in: one file of each folder in turn. Files created side
// by side in one folder queue on that folder's lock; spread over the folders they do not.
std::vector<size_t> TakingOrder(const std::vector<cServeJob>& jobs)
{
    std::unordered_map<std::string_view, size_t> groupOf;
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        const std::string_view name = *jobs[i].listed;
        const size_t slash = name.rfind('/');
        const std::string_view folder = name.substr(0, slash == name.npos ? 0 : slash);
        const auto found = groupOf.emplace(folder, groups.size());
        if (found.second)
            groups.emplace_back();
        groups[found.first->second].push_back(i);
    }
    std::vector<size_t> order;
    order.reserve(jobs.size());
    for (size_t round = 0; order.size() < jobs.size(); ++round)
        for (const std::vector<size_t>& group : groups)
            if (round < group.size())
                order.push_back(group[round]);
    return order;
}

} // namespace

bool ServeFiles(const std::vector<cServeJob>& jobs, const cServeRoots& roots, eServeCopy copy,
                unsigned threads, std::vector<cServedFile>& results)
{
    results.assign(jobs.size(), cServedFile{});
    const std::vector<size_t> order = TakingOrder(jobs);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&]
    {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[READ_CHUNK]);
        if (!buffer)
        {
            failed.store(true);
            return;
        }
        while (!failed.load(std::memory_order_relaxed))
        {
            const size_t taken = next.fetch_add(1);
            if (taken >= order.size())
                break;
            const size_t i = order[taken];
            ServeOne(jobs[i], roots, copy, buffer.get(), results[i]);
            if (!results[i].problem.empty())
                failed.store(true);
        }
    };
    std::vector<std::thread> helpers;
    const size_t wanted = std::min<size_t>(std::max(1u, threads), jobs.size());
    for (size_t i = 1; i < wanted; ++i)
    {
        try
        {
            helpers.emplace_back(work);
        }
        catch (const std::system_error&)
        {
            break; // fewer threads, the same work
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    if (!failed.load())
        return true;
    // A buffer that could not be had leaves no reason of its own: name the first file left.
    const auto reason = std::find_if(results.begin(), results.end(),
                                     [](const cServedFile& r) { return !r.problem.empty(); });
    if (reason == results.end() && !results.empty())
        results.front().problem = "out of memory";
    return false;
}
