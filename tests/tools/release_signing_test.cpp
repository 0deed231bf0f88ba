// make-version-list --sign on real build folders: the record it writes verifies under the
// public key with an independent verifier (OpenSSL's), names the list's exact bytes and the
// right release number, and every key that cannot sign is refused before anything is written.
#include "tests/tools/tool_scratch.h"
#include "tools/make_version_list.h"
#include "tools/release_signing.h"
#include "update/release_record.h"
#include "update/version_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#ifndef _WIN32
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#endif

namespace fs = std::filesystem;

namespace
{

class ReleaseSigning : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_scratch.Write("build/Varnobee.exe", std::string(5000, 'g'));
        m_scratch.Write("build/data/a.pak", std::string(3000, 'a'));
    }
    fs::path Build() const { return m_scratch.Path("build"); }
    fs::path Out(const char* name = "out") const { return m_scratch.Path(name); }

    cToolScratch m_scratch;
};

TEST(ReleaseSigningOptions, ReadsExpiryTimes)
{
    struct cCase
    {
        const char* text;
        bool valid;
        uint64_t expected;
    };
    const cCase cases[] = {
        {"1893456000", true, 1893456000},
        {"2030-01-01", true, 1893456000},
        {"2030-01-01T00:00:00Z", true, 1893456000},
        {"2028-02-29T23:59:59Z", true, 1835481599},
        {"1970-01-02", true, 86400},
        {"2027-02-29", false, 0},
        {"2030-13-01", false, 0},
        {"2030-01-01T24:00:00Z", false, 0},
        {"2030-01-01T00:00:00", false, 0},
        {"2030-1-1", false, 0},
        {"0", false, 0},
        {"-5", false, 0},
        {"tomorrow", false, 0},
        {"", false, 0},
    };
    for (const cCase& c : cases)
    {
        uint64_t time = 0;
        const bool valid = ParseExpiryTime(c.text, time);
        EXPECT_EQ(valid, c.valid) << c.text;
        EXPECT_EQ(valid ? time : 0, c.expected) << c.text;
    }
}

TEST_F(ReleaseSigning, OptionsWithoutAKeyAreRefused)
{
    for (const char* option : {"--release", "--expires"})
    {
        const cRun run = RunTool(
            {option, option == std::string("--release") ? "3" : "2030-01-01", Build(), Out()});
        EXPECT_EQ(run.code, TOOL_USAGE) << option;
        EXPECT_NE(run.err.find("belong to a signed release"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(Out())) << option;
    }
    const cRun bad = RunTool({"--sign", "k.pem", "--release", "0", Build(), Out()});
    EXPECT_EQ(bad.code, TOOL_USAGE);
    EXPECT_FALSE(fs::exists(Out()));
}

#ifdef _WIN32

TEST_F(ReleaseSigning, TheWindowsBuildCannotSign)
{
    m_scratch.Write("key.pem", "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n");
    const cRun run = RunTool({"--sign", m_scratch.Path("key.pem"), Build(), Out()});
    EXPECT_EQ(run.code, TOOL_REFUSED);
    EXPECT_NE(run.err.find("cannot sign"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Out() / "WIN" / "version_list.txt"));
}

#else

struct cFreeKey
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using cKeyPointer = std::unique_ptr<EVP_PKEY, cFreeKey>;

void WriteKey(const fs::path& file, EVP_PKEY* key, bool publicOnly)
{
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const int written = publicOnly
                            ? PEM_write_PUBKEY(out, key)
                            : PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    ASSERT_EQ(written, 1);
}

// OpenSSL's own verdict on the record: the r and s of the record as DER, over the signed part.
bool VerifiesUnder(EVP_PKEY* key, const std::string& record)
{
    cReleaseRecord parsed;
    if (!ParseReleaseRecord(record.data(), record.data() + record.size(), parsed))
        return false;
    ECDSA_SIG* signature = ECDSA_SIG_new();
    ECDSA_SIG_set0(signature, BN_bin2bn(parsed.m_signature.data(), 32, nullptr),
                   BN_bin2bn(parsed.m_signature.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(signature, &der);
    ECDSA_SIG_free(signature);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool good = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                      EVP_DigestVerify(context, der, static_cast<size_t>(derLength),
                                       reinterpret_cast<const unsigned char*>(record.data()),
                                       parsed.m_signedLength) == 1;
    EVP_MD_CTX_free(context);
    OPENSSL_free(der);
    return good;
}

cSha256Value Sha256(const std::string& text)
{
    cSha256Value digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

cReleaseRecord ReadRecord(const fs::path& file)
{
    const std::string text = ReadWholeFile(file);
    cReleaseRecord record;
    EXPECT_TRUE(ParseReleaseRecord(text.data(), text.data() + text.size(), record)) << text;
    return record;
}

TEST_F(ReleaseSigning, SignsTheListAndCountsReleases)
{
    const cKeyPointer key(EVP_EC_gen("P-256"));
    const cKeyPointer other(EVP_EC_gen("P-256"));
    const fs::path keyFile = m_scratch.Path("release.pem");
    WriteKey(keyFile, key.get(), false);

    const cRun first = RunTool({"--sign", keyFile, Build(), Out("r1")});
    ASSERT_EQ(first.code, TOOL_OK) << first.err;
    EXPECT_NE(first.out.find("signed release 1"), std::string::npos) << first.out;
    const std::string list = ReadWholeFile(Out("r1") / "WIN" / "version_list.txt");
    const std::string record = ReadWholeFile(Out("r1") / "WIN" / "version_list.txt.sig");
    const cReleaseRecord parsed = ReadRecord(Out("r1") / "WIN" / "version_list.txt.sig");
    EXPECT_EQ(parsed.m_release, 1u);
    EXPECT_EQ(parsed.m_expires, 0u);
    EXPECT_EQ(parsed.m_listDigest, Sha256(list));
    EXPECT_TRUE(VerifiesUnder(key.get(), record));
    EXPECT_FALSE(VerifiesUnder(other.get(), record));
    std::string changed = record;
    changed[changed.find("release 1") + 8] = '2';
    EXPECT_FALSE(VerifiesUnder(key.get(), changed));

    // The next release counts on from the earlier tree's record; an explicit number wins.
    struct cCase
    {
        const char* out;
        std::vector<fs::path> options;
        uint64_t release;
        uint64_t expires;
    };
    const cCase cases[] = {
        {"r2", {"--previous", Out("r1")}, 2, 0},
        {"r3", {"--previous", Out("r2"), "--expires", "2099-12-31"}, 3, 4102358400},
        {"r9", {"--release", "9", "--expires=4102358400"}, 9, 4102358400},
        {"r10", {"--previous", Out("r1"), "--release=10"}, 10, 0},
    };
    for (const cCase& c : cases)
    {
        std::vector<fs::path> arguments = c.options;
        arguments.insert(arguments.end(), {"--sign", keyFile, Build(), Out(c.out)});
        const cRun run = RunTool(arguments);
        ASSERT_EQ(run.code, TOOL_OK) << c.out << run.err;
        const fs::path served = Out(c.out) / "WIN";
        const cReleaseRecord next = ReadRecord(served / "version_list.txt.sig");
        EXPECT_EQ(next.m_release, c.release) << c.out;
        EXPECT_EQ(next.m_expires, c.expires) << c.out;
        EXPECT_EQ(next.m_listDigest, Sha256(ReadWholeFile(served / "version_list.txt"))) << c.out;
        EXPECT_TRUE(VerifiesUnder(key.get(), ReadWholeFile(served / "version_list.txt.sig")));
    }
}

// A tag set by hand in the earlier list is kept unsigned, but a signed release lists every
// file under its digest, which is what a keyed launcher checks the bytes against.
TEST_F(ReleaseSigning, SignedTagsAreDigests)
{
    const cKeyPointer key(EVP_EC_gen("P-256"));
    const fs::path keyFile = m_scratch.Path("release.pem");
    WriteKey(keyFile, key.get(), false);
    ASSERT_EQ(RunTool({Build(), Out("old")}).code, TOOL_OK);
    const fs::path oldList = Out("old") / "WIN" / "version_list.txt";
    cVersionList handSet;
    const std::string oldText = ReadWholeFile(oldList);
    ParseVersionList(oldText.data(), oldText.data() + oldText.size(), handSet);
    for (cVersionEntry& entry : handSet)
        entry.version = "v1.0";
    WriteVersionList(oldList.string().c_str(), handSet);

    ASSERT_EQ(RunTool({"--previous", Out("old"), Build(), Out("plain")}).code, TOOL_OK);
    const cRun signedRun = RunTool(
        {"--previous", Out("old"), "--release", "1", "--sign", keyFile, Build(), Out("signed")});
    ASSERT_EQ(signedRun.code, TOOL_OK) << signedRun.err;
    // Unchanged files, yet fetched once more: the summary says both.
    EXPECT_NE(signedRun.out.find("2 files unchanged\n"), std::string::npos) << signedRun.out;
    EXPECT_NE(signedRun.out.find("2 unchanged files now listed under their digests instead of a "
                                 "hand-set tag"),
              std::string::npos)
        << signedRun.out;
    EXPECT_NE(signedRun.out.find("fetches 2 files, 8000 bytes"), std::string::npos)
        << signedRun.out;
    for (const auto& [out, handTags] : {std::pair{"plain", true}, std::pair{"signed", false}})
    {
        const std::string text = ReadWholeFile(Out(out) / "WIN" / "version_list.txt");
        cVersionList list;
        ParseVersionList(text.data(), text.data() + text.size(), list);
        ASSERT_EQ(list.size(), 2u);
        for (const cVersionEntry& entry : list)
        {
            std::array<uint8_t, RECORD_TAG_DIGITS / 2> prefix{};
            EXPECT_EQ(entry.version == "v1.0", handTags) << out << " " << entry.name;
            EXPECT_EQ(ParseDigestTag(entry.version, prefix), !handTags) << out;
        }
    }
}

// Files larger than one block get a blocks line each, in list order, with the SHA-256 of their
// blocks' SHA-256 digests, computed here block by block with OpenSSL; the signature covers
// the lines, so changing one breaks it.
TEST_F(ReleaseSigning, BlocksLinesForLargeFiles)
{
    struct cFile
    {
        const char* name;
        size_t size;
        bool hasLine;
    };
    const std::vector<cFile> files = {
        {"data/big.pak", 2 * SIGN_BLOCK_SIZE + 17, true},
        {"data/exact.pak", SIGN_BLOCK_SIZE, false},
        {"data/z.pak", SIGN_BLOCK_SIZE + 1, true},
    };
    std::vector<std::string> bodies;
    for (size_t i = 0; i < files.size(); ++i)
    {
        // A pattern whose period (a prime) does not divide the block size: no two blocks alike.
        std::string pattern(4093, '\0');
        for (size_t k = 0; k < pattern.size(); ++k)
            pattern[k] = static_cast<char>((k * 131 + i) % 251);
        std::string body;
        while (body.size() < files[i].size)
            body += pattern;
        body.resize(files[i].size);
        m_scratch.Write(std::string("build/") + files[i].name, body);
        bodies.push_back(body);
    }
    const cKeyPointer key(EVP_EC_gen("P-256"));
    const fs::path keyFile = m_scratch.Path("release.pem");
    WriteKey(keyFile, key.get(), false);
    const cRun run = RunTool({"--sign", keyFile, Build(), Out("blocks")});
    ASSERT_EQ(run.code, TOOL_OK) << run.err;

    const fs::path served = Out("blocks") / "WIN";
    const std::string listText = ReadWholeFile(served / "version_list.txt");
    cVersionList list;
    ParseVersionList(listText.data(), listText.data() + listText.size(), list);
    const std::string record = ReadWholeFile(served / "version_list.txt.sig");
    const cReleaseRecord parsed = ReadRecord(served / "version_list.txt.sig");
    EXPECT_TRUE(VerifiesUnder(key.get(), record));
    std::vector<std::string> expectedNames;
    for (const cVersionEntry& entry : list)
        if (entry.size > SIGN_BLOCK_SIZE)
            expectedNames.push_back(entry.name);
    ASSERT_EQ(parsed.m_blocks.size(), expectedNames.size());
    for (size_t i = 0; i < files.size(); ++i)
    {
        const auto line =
            std::find_if(parsed.m_blocks.begin(), parsed.m_blocks.end(),
                         [&](const cRecordBlocks& b) { return b.m_name == files[i].name; });
        ASSERT_EQ(line != parsed.m_blocks.end(), files[i].hasLine) << files[i].name;
        if (line == parsed.m_blocks.end())
            continue;
        EXPECT_EQ(line->m_name, expectedNames[static_cast<size_t>(line - parsed.m_blocks.begin())]);
        std::string digests;
        for (size_t at = 0; at < bodies[i].size(); at += SIGN_BLOCK_SIZE)
        {
            const cSha256Value block = Sha256(bodies[i].substr(at, SIGN_BLOCK_SIZE));
            digests.append(reinterpret_cast<const char*>(block.data()), block.size());
        }
        EXPECT_EQ(line->m_digest, Sha256(digests)) << files[i].name;
        // The listed tag stays the whole file's digest.
        const auto entry =
            std::find_if(list.begin(), list.end(),
                         [&](const cVersionEntry& e) { return e.name == files[i].name; });
        ASSERT_NE(entry, list.end());
        EXPECT_EQ(entry->version, HexText(Sha256(bodies[i]).data(), 16));
    }
    std::string changed = record;
    const size_t digit = changed.find("blocks-sha256 ") + 14 + std::string("data/big.pak ").size();
    changed[digit] = changed[digit] == '0' ? '1' : '0';
    EXPECT_FALSE(VerifiesUnder(key.get(), changed));
}

// A release that every keyed player of the earlier one would refuse is refused before anything
// is written, naming the reason and the fix; --unsigned is the publisher saying it means it.
TEST_F(ReleaseSigning, RefusesReleasesTheEarlierPlayersWouldRefuse)
{
    const cKeyPointer key(EVP_EC_gen("P-256"));
    const fs::path keyFile = m_scratch.Path("release.pem");
    WriteKey(keyFile, key.get(), false);
    ASSERT_EQ(RunTool({"--sign", keyFile, "--release", "6", Build(), Out("r6")}).code, TOOL_OK);
    ASSERT_EQ(RunTool({Build(), Out("plain")}).code, TOOL_OK);
    const std::string now = std::to_string(std::time(nullptr));

    struct cCase
    {
        const char* what;
        std::vector<fs::path> arguments;
        int code;
        std::vector<const char*> said; // the reason and the fix
    };
    const cCase cases[] = {
        {"a release below the earlier one",
         {"--sign", keyFile, "--release", "2", "--previous", Out("r6")},
         TOOL_USAGE,
         {"refused: --release 2 is not above release 6", "Give --release 7 or more"}},
        {"the earlier release's own number",
         {"--sign", keyFile, "--release=6", "--previous", Out("r6")},
         TOOL_USAGE,
         {"refused: --release 6 is not above release 6", "Give --release 7 or more"}},
        {"an expiry in the past",
         {"--sign", keyFile, "--expires", "2020-01-01"},
         TOOL_USAGE,
         {"refused: --expires 2020-01-01T00:00:00Z is not in the future", "Give a later time"}},
        {"an expiry of this very second",
         {"--sign", keyFile, "--previous", Out("r6"), "--expires", now},
         TOOL_USAGE,
         {"is not in the future"}},
        {"an unsigned tree over a signed one",
         {"--previous", Out("r6")},
         TOOL_USAGE,
         {"refused: --previous", "is a signed release", "Sign this one with --sign KEY.pem",
          "give --unsigned"}},
        {"--unsigned beside --sign",
         {"--unsigned", "--sign", keyFile, "--previous", Out("r6")},
         TOOL_USAGE,
         {"--unsigned and --sign exclude each other"}},
        {"the next number",
         {"--sign", keyFile, "--release", "7", "--previous", Out("r6")},
         TOOL_OK,
         {}},
        {"an unsigned tree meant so", {"--unsigned", "--previous", Out("r6")}, TOOL_OK, {}},
        {"an unsigned tree over an unsigned one", {"--previous", Out("plain")}, TOOL_OK, {}},
    };
    for (const cCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(Out());
        std::vector<fs::path> arguments = c.arguments;
        arguments.insert(arguments.end(), {Build(), Out()});
        const cRun run = RunTool(arguments);
        EXPECT_EQ(run.code, c.code) << run.err;
        for (const char* text : c.said)
            EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;
        if (c.code == TOOL_OK)
            EXPECT_TRUE(fs::exists(Out() / "WIN" / "version_list.txt"));
        else
            EXPECT_FALSE(fs::exists(Out())) << "nothing written";
    }
    const cRun signedOver =
        RunTool({"--sign", keyFile, "--previous", Out("r6"), Build(), Out("r7")});
    ASSERT_EQ(signedOver.code, TOOL_OK) << signedOver.err;
    EXPECT_NE(signedOver.out.find("signed release 7"), std::string::npos) << signedOver.out;
}

TEST_F(ReleaseSigning, RefusesKeysThatCannotSignAndWritesNothing)
{
    const cKeyPointer p256(EVP_EC_gen("P-256"));
    const cKeyPointer p384(EVP_EC_gen("P-384"));
    const cKeyPointer rsa(EVP_RSA_gen(2048));
    const cKeyPointer ed25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    WriteKey(m_scratch.Path("public.pem"), p256.get(), true);
    WriteKey(m_scratch.Path("p384.pem"), p384.get(), false);
    WriteKey(m_scratch.Path("rsa.pem"), rsa.get(), false);
    WriteKey(m_scratch.Path("ed25519.pem"), ed25519.get(), false);
    m_scratch.Write("garbage.pem", "not a key\n");
    WriteKey(m_scratch.Path("good.pem"), p256.get(), false);
    m_scratch.Write("earlier/WIN/version_list.txt", "Varnobee.exe 1 5000\n");

    struct cCase
    {
        const char* what;
        std::vector<fs::path> arguments;
        int code;
        const char* message;
    };
    const cCase cases[] = {
        {"missing key file",
         {"--sign", m_scratch.Path("absent.pem")},
         TOOL_REFUSED,
         "cannot read the key file"},
        {"public key",
         {"--sign", m_scratch.Path("public.pem")},
         TOOL_REFUSED,
         "not a PEM private key"},
        {"not PEM",
         {"--sign", m_scratch.Path("garbage.pem")},
         TOOL_REFUSED,
         "not a PEM private key"},
        {"P-384 key", {"--sign", m_scratch.Path("p384.pem")}, TOOL_REFUSED, "not an ECDSA P-256"},
        {"RSA key", {"--sign", m_scratch.Path("rsa.pem")}, TOOL_REFUSED, "not an ECDSA P-256"},
        {"Ed25519 key",
         {"--sign", m_scratch.Path("ed25519.pem")},
         TOOL_REFUSED,
         "not an ECDSA P-256"},
        {"earlier tree without a record",
         {"--sign", m_scratch.Path("good.pem"), "--previous", m_scratch.Path("earlier")},
         TOOL_USAGE,
         "no release record at"},
        {"no key after --sign", {"--sign"}, TOOL_USAGE, "needs a value"},
    };
    for (const cCase& c : cases)
    {
        std::vector<fs::path> arguments = {Build(), Out()};
        arguments.insert(c.arguments.size() == 1 ? arguments.end() : arguments.begin(),
                         c.arguments.begin(), c.arguments.end());
        const cRun run = RunTool(arguments);
        EXPECT_EQ(run.code, c.code) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
        EXPECT_FALSE(fs::exists(Out())) << c.what;
    }
}

#endif

} // namespace
