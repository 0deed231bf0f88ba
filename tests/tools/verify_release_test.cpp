// make-version-list --verify on real published trees: a good one passes, and each fault a
// keyed launcher would refuse (the record, the list, a file, a block digest, the key) is named,
// with exit status 1. The trees are made by the tool itself, then damaged or re-signed as a
// slip on the signing machine or on the way to the server could.
#include "tests/tools/tool_scratch.h"
#include "tools/make_version_list.h"
#include "tools/release_signing.h"
#include "update/release_record.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

#ifndef _WIN32
#include <openssl/evp.h>
#include <openssl/pem.h>
#endif

namespace fs = std::filesystem;

namespace
{

#ifdef _WIN32

// A build without signature checking must say so and end as wrong usage, not as a refused tree, so
// nobody takes the result for a verdict on the release.
TEST(VerifyRelease, TheWindowsBuildCannotVerify)
{
    cToolScratch scratch;
    scratch.Write("tree/WIN/version_list.txt", "");
    scratch.Write("key.pem", "-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n");
    const cRun run = RunTool({"--verify", scratch.Path("tree"), "--key", scratch.Path("key.pem")});
    EXPECT_EQ(run.code, TOOL_USAGE);
    EXPECT_NE(run.err.find("cannot check signatures"), std::string::npos) << run.err;
}

#else

// Five bytes over one block, so big.pak has a full block and a short tail. The cases below count
// on it being the only file with a blocks line in the record.
const size_t BIG_SIZE = SIGN_BLOCK_SIZE + 5;

// Writes one new P-256 pair as two PEM files. It returns void because the ASSERT macros need that;
// a failed one leaves only this helper, not the calling test.
void WriteKeyPair(const fs::path& privateFile, const fs::path& publicFile)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    ASSERT_NE(key, nullptr);
    for (const auto& [file, isPublic] :
         {std::pair{privateFile, false}, std::pair{publicFile, true}})
    {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        // The null cipher leaves the private key unencrypted, so a signing run needs no
        // passphrase.
        EXPECT_EQ(isPublic ? PEM_write_PUBKEY(out, key)
                           : PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr),
                  1);
        std::fclose(out);
    }
    EVP_PKEY_free(key);
}

// Takes a full path and replaces the whole file. Unlike cToolScratch::Write it makes no folders,
// so the file's folder must exist already.
void WriteFile(const fs::path& file, const std::string& data)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << data;
}

class VerifyRelease : public ::testing::Test
{
public:
    void SetUp() override
    {
        WriteKeyPair(m_scratch.Path("release.pem"), m_scratch.Path("release.pub.pem"));
        WriteKeyPair(m_scratch.Path("other.pem"), m_scratch.Path("other.pub.pem"));
        m_scratch.Write("build/Varnobee.exe", std::string(5000, 'g'));
        m_scratch.Write("build/data/a.pak", std::string(3000, 'a'));
        std::string big(BIG_SIZE, '\0');
        // Neighbouring bytes differ and the pattern repeats only after 251 bytes: it starts 0,
        // 131, 11 (262 - 251).
        for (size_t k = 0; k < big.size(); ++k)
            big[k] = static_cast<char>(k * 131 % 251);
        m_scratch.Write("build/data/big.pak", big);
    }
    fs::path Tree() const { return m_scratch.Path("tree"); }
    fs::path Served(const std::string& name) const { return Tree() / "WIN" / name; }
    // The name is the file name without ".pem": "release" gives the private key, "release.pub" the
    // public one.
    fs::path Key(const char* name = "release") const
    {
        return m_scratch.Path(std::string(name) + ".pem");
    }

    // Signs `listText` anew as release 1 with the release key, with these blocks lines, and
    // serves both: what a publisher who edited a list by hand and signed it would have.
    // With `expires`, the record expires then, the signer judging it a day before.
    void Resign(const std::string& listText, const std::vector<cRecordBlocks>& blocks,
                uint64_t expires = 0) const
    {
        cSigningOptions options;
        options.keyFile = Key();
        options.release = 1;
        options.expires = expires;
        options.expiresGiven = expires != 0;
        cReleaseSigner signer;
        std::ostringstream err;
        const uint64_t now = expires != 0 ? expires - 86400 : uint64_t(std::time(nullptr));
        ASSERT_EQ(signer.Prepare(options, std::nullopt, now, err), -1) << err.str();
        const std::string record = signer.MakeRecord(listText, blocks);
        ASSERT_FALSE(record.empty());
        WriteFile(Served("version_list.txt"), listText);
        WriteFile(Served("version_list.txt.sig"), record);
    }
    std::vector<cRecordBlocks> RecordBlocks() const
    {
        const std::string text = ReadWholeFile(Served("version_list.txt.sig"));
        cReleaseRecord record;
        EXPECT_TRUE(ParseReleaseRecord(text.data(), text.data() + text.size(), record));
        return record.m_blocks;
    }

    cToolScratch m_scratch;
};

// One row of the table: how to publish, what to break, which keys to verify with, and what the
// tool must answer.
struct cCase
{
    const char* what;
    // "--unsigned" is the table's own word and must come first: the loop then leaves out --sign
    // and does not pass the word on.
    std::vector<std::string> publish;           // options of the publishing run
    // Null leaves the tree as published.
    std::function<void(VerifyRelease&)> damage; // done to the published tree
    std::vector<const char*> keys;              // names of the --key files
    int code;
    std::vector<const char*> said; // each in the output or the errors
    // Null switches off the check of the count, which a refused case may use too, as the last one
    // does.
    const char* faults;            // "1 fault", "2 faults"; null for a pass
};

TEST_F(VerifyRelease, NamesEveryFaultAKeyedLauncherRefuses)
{
    auto replace = [](VerifyRelease& t, const char* name, size_t at, char byte)
    {
        std::string data = ReadWholeFile(t.Served(name));
        data[at] = data[at] == byte ? char(byte + 1) : byte;
        WriteFile(t.Served(name), data);
    };
    const cCase cases[] = {
        {"a good tree",
         {},
         nullptr,
         {"release.pub"},
         TOOL_OK,
         {"verified", "release 1, 3 files"},
         nullptr},
        {"a good tree, the launcher's two keys",
         {},
         nullptr,
         {"other.pub", "release.pub"},
         TOOL_OK,
         {"verified"},
         nullptr},
        {"a wrong key",
         {},
         nullptr,
         {"other.pub"},
         TOOL_REFUSED,
         {"the signature does not verify under the key given"},
         "1 fault"},
        {"record missing",
         {},
         [](VerifyRelease& t) { fs::remove(t.Served("version_list.txt.sig")); },
         {"release.pub"},
         TOOL_REFUSED,
         {"no release record at"},
         "1 fault"},
        {"an unsigned tree",
         {"--unsigned"},
         nullptr,
         {"release.pub"},
         TOOL_REFUSED,
         {"no release record at"},
         "1 fault"},
        {"record cut",
         {},
         [](VerifyRelease& t)
         {
             const std::string record = ReadWholeFile(t.Served("version_list.txt.sig"));
             WriteFile(t.Served("version_list.txt.sig"), record.substr(0, record.size() / 2));
         },
         {"release.pub"},
         TOOL_REFUSED,
         {"not a release record of the launcher's form"},
         "1 fault"},
        {"record's release number edited",
         {"--release", "4"},
         [&](VerifyRelease& t) {
             replace(t, "version_list.txt.sig", std::string("varnobee-release 1\nrelease ").size(),
                     '5');
         },
         {"release.pub"},
         TOOL_REFUSED,
         {"the signature does not verify"},
         "1 fault"},
        {"record expired",
         {},
         [](VerifyRelease& t)
         { t.Resign(ReadWholeFile(t.Served("version_list.txt")), t.RecordBlocks(), 1577836800); },
         {"release.pub"},
         TOOL_REFUSED,
         {"expired at 2020-01-01T00:00:00Z"},
         "1 fault"},
        {"a tag of the list changed",
         {},
         [&](VerifyRelease& t)
         {
             const std::string list = ReadWholeFile(t.Served("version_list.txt"));
             replace(t, "version_list.txt", list.find("Varnobee.exe ") + 13, '0');
         },
         {"release.pub"},
         TOOL_REFUSED,
         {"not the list the record names",
          "Varnobee.exe: the served bytes are not the listed ones"},
         "2 faults"},
        {"a served file missing",
         {},
         [](VerifyRelease& t) { fs::remove(t.Served("data/a.pak")); },
         {"release.pub"},
         TOOL_REFUSED,
         {"data/a.pak: listed, but not served at"},
         "1 fault"},
        {"a served file longer",
         {},
         [](VerifyRelease& t) { WriteFile(t.Served("data/a.pak"), std::string(3001, 'a')); },
         {"release.pub"},
         TOOL_REFUSED,
         {"data/a.pak: 3001 bytes served, 3000 listed",
          "data/a.pak: the served bytes are not the listed ones"},
         "2 faults"},
        {"a served byte changed",
         {},
         [&](VerifyRelease& t) { replace(t, "data/a.pak", 1000, 'x'); },
         {"release.pub"},
         TOOL_REFUSED,
         {"data/a.pak: the served bytes are not the listed ones"},
         "1 fault"},
        {"a block digest that is not the file's",
         {},
         [](VerifyRelease& t)
         {
             std::vector<cRecordBlocks> blocks = t.RecordBlocks();
             ASSERT_EQ(blocks.size(), 1u);
             blocks[0].m_digest[0] ^= 0xFF;
             t.Resign(ReadWholeFile(t.Served("version_list.txt")), blocks);
         },
         {"release.pub"},
         TOOL_REFUSED,
         {"data/big.pak: the block digest of the served bytes is not the record's"},
         "1 fault"},
        {"a blocks line for a small file",
         {},
         [](VerifyRelease& t)
         {
             std::vector<cRecordBlocks> blocks = t.RecordBlocks();
             blocks.insert(blocks.begin(), cRecordBlocks{"data/a.pak", blocks[0].m_digest});
             t.Resign(ReadWholeFile(t.Served("version_list.txt")), blocks);
         },
         {"release.pub"},
         TOOL_REFUSED,
         {"the record's blocks lines do not follow the list",
          "data/a.pak: the block digest of the served bytes is not the record's"},
         "2 faults"},
        {"a line the launcher skips, signed",
         {},
         [](VerifyRelease& t) {
             t.Resign(ReadWholeFile(t.Served("version_list.txt")) + "notes.txt\n",
                      t.RecordBlocks());
         },
         {"release.pub"},
         TOOL_REFUSED,
         {"line 4 is not \"NAME TAG SIZE\""},
         "1 fault"},
        {"a hand-set tag, signed",
         {},
         [](VerifyRelease& t)
         {
             std::string list = ReadWholeFile(t.Served("version_list.txt"));
             const size_t tag = list.find("data/a.pak ") + 11;
             list.replace(tag, RECORD_TAG_DIGITS, "v1.0");
             t.Resign(list, t.RecordBlocks());
         },
         {"release.pub"},
         TOOL_REFUSED,
         {"data/a.pak: the tag \"v1.0\" is not 32 lower-case hex digits",
          "data/a.pak: the served bytes are not the listed ones"},
         "2 faults"},
        {"a name the launcher refuses, signed",
         {},
         [](VerifyRelease& t)
         {
             const std::string list = ReadWholeFile(t.Served("version_list.txt"));
             const size_t line = list.find("data/a.pak ");
             t.Resign(list + "../" + list.substr(line, list.find('\n', line) + 1 - line),
                      t.RecordBlocks());
         },
         {"release.pub"},
         TOOL_REFUSED,
         {"../data/a.pak: ", "the launcher refuses the whole list"},
         nullptr},
    };
    for (const cCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(Tree());
        std::vector<fs::path> publish;
        const bool signs = c.publish.empty() || c.publish[0] != "--unsigned";
        if (signs)
            publish = {"--sign", Key()};
        for (const std::string& option : c.publish)
            if (option != "--unsigned")
                publish.emplace_back(option);
        publish.insert(publish.end(), {m_scratch.Path("build"), Tree()});
        const cRun made = RunTool(publish);
        ASSERT_EQ(made.code, TOOL_OK) << made.err;
        if (c.damage)
            c.damage(*this);
        std::vector<fs::path> verify = {"--verify", Tree()};
        for (const char* key : c.keys)
            verify.insert(verify.end(), {"--key", Key(key)});
        const cRun run = RunTool(verify);
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        for (const char* text : c.said)
            EXPECT_NE((run.out + run.err).find(text), std::string::npos) << text << "\n"
                                                                         << run.out << run.err;
        const std::string counted =
            std::string(": ") + (c.faults ? c.faults : "") + "; a keyed launcher refuses this tree";
        EXPECT_TRUE(c.faults == nullptr || run.err.find(counted) != std::string::npos) << run.err;
        EXPECT_TRUE(c.code != TOOL_OK || run.err.empty()) << run.err;
    }
}

// With --previous the tree's release number must be above the one players have now.
TEST_F(VerifyRelease, WithThePreviousReleaseTheNumberMustGrow)
{
    const fs::path build = m_scratch.Path("build");
    const fs::path r3 = m_scratch.Path("r3");
    const fs::path plain = m_scratch.Path("plain");
    ASSERT_EQ(RunTool({"--sign", Key(), "--release", "3", build, r3}).code, TOOL_OK);
    ASSERT_EQ(RunTool({"--sign", Key(), "--previous", r3, build, Tree()}).code, TOOL_OK);
    ASSERT_EQ(RunTool({build, plain}).code, TOOL_OK);
    const struct
    {
        fs::path tree;
        fs::path previous;
        int code;
        const char* said;
    } cases[] = {
        {Tree(), r3, TOOL_OK, "verified as a keyed launcher checks it: release 4"},
        {r3, Tree(), TOOL_REFUSED, "release 3 is not above release 4 of"},
        {r3, r3, TOOL_REFUSED, "publish again with --release 4"},
        {Tree(), plain, TOOL_REFUSED, "--previous: no release record at"},
    };
    for (const auto& c : cases)
    {
        const cRun run =
            RunTool({"--verify", c.tree, "--key", Key("release.pub"), "--previous", c.previous});
        EXPECT_EQ(run.code, c.code) << c.said << "\n" << run.err;
        EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << run.out << run.err;
    }
}

// Mistakes in the command itself must give TOOL_USAGE, apart from the TOOL_REFUSED of a bad tree.
// The tree is published once and is good, so the arguments are the only thing that can be wrong.
TEST_F(VerifyRelease, WrongUse)
{
    ASSERT_EQ(RunTool({"--sign", Key(), m_scratch.Path("build"), Tree()}).code, TOOL_OK);
    const struct
    {
        std::vector<fs::path> arguments;
        const char* said;
    } cases[] = {
        {{"--verify", Tree()}, "--verify needs --key PUBLIC.pem"},
        {{"--verify", Tree(), "--key", m_scratch.Path("missing.pem")}, "cannot read the key file"},
        {{"--verify", Tree(), "--key", m_scratch.Path("build/data/a.pak")}, "not a PEM public key"},
        {{"--verify", m_scratch.Path("build"), "--key", Key("release.pub")}, "has no WIN folder"},
        {{"--verify", Tree(), "--key", Key("release.pub"), m_scratch.Path("build")}, "Usage:"},
        {{"--key", Key("release.pub"), m_scratch.Path("build"), Tree()}, "Usage:"},
    };
    for (const auto& c : cases)
    {
        const cRun run = RunTool(c.arguments);
        EXPECT_EQ(run.code, TOOL_USAGE) << c.said;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.said << "\n" << run.err;
    }
}

#endif

} // namespace

#ifndef _WIN32
namespace
{

// A signed release with a file of more than 4 GiB: its list line has the plain form, its map
// the third, and --verify reads it as a keyed launcher would; a byte fewer served is named.
// The file is sparse and served by a hard link (--link), so it costs no disk space.
TEST_F(VerifyRelease, ChecksAFileOfMoreThan4GiB)
{
    const uint64_t size = (uint64_t(1) << 32) + 1;
    m_scratch.Write("build/data/huge.pak", "");
    fs::resize_file(m_scratch.Path("build/data/huge.pak"), size);
    const cRun made = RunTool({"--sign", Key(), "--link", m_scratch.Path("build"), Tree()});
    ASSERT_EQ(made.code, TOOL_OK) << made.err;
    EXPECT_NE(made.out.find("with a key it refuses the list, so players need the new launcher "
                            "from an earlier release"),
              std::string::npos)
        << made.out;
    const std::string list = ReadWholeFile(Served("version_list.txt"));
    EXPECT_NE(list.find(" 4294967297\n"), std::string::npos) << list;
    EXPECT_EQ(ReadWholeFile(Tree() / "BLOCKMAP" / "data" / "huge.pak").substr(0, 8), "VRNBMAP3");

    const cRun sound = RunTool({"--verify", Tree(), "--key", m_scratch.Path("release.pub.pem")});
    EXPECT_EQ(sound.code, TOOL_OK) << sound.out << sound.err;

    fs::remove(Served("data/huge.pak"));
    m_scratch.Write("tree/WIN/data/huge.pak", "");
    fs::resize_file(Served("data/huge.pak"), size - 1);
    const cRun shortened =
        RunTool({"--verify", Tree(), "--key", m_scratch.Path("release.pub.pem")});
    EXPECT_EQ(shortened.code, TOOL_REFUSED);
    EXPECT_NE(shortened.err.find("data/huge.pak: 4294967296 bytes served, 4294967297 listed"),
              std::string::npos)
        << shortened.err;
}

} // namespace
#endif
