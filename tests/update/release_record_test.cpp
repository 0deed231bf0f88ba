// The release record's reader: the one form it accepts, each way a record can be damaged or
// padded, and the checks taken on a record whose signature holds.
#include "update/release_record.h"

#include "update/release_gate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Builds record texts from a body and a fixed signature line, reads them with ParseReleaseRecord,
// and compares the fields or the refusal. Bodies the reader accepts are also compared with what
// FormatReleaseRecordBody writes, which holds reader and writer to the same bytes. The checks on
// expiry, rollback and large files skip the text and work on structures filled in by hand. No
// signature is verified here, so the signature needs only the right shape.
const std::string DIGEST_HEX = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// 128 digits make 64 bytes. The halves differ, 0xaa up to byte 31 and 0x55 from byte 32, so a
// reader that swapped them would show in the first or last byte.
const std::string SIGNATURE_HEX = std::string(64, 'a') + std::string(64, '5');

std::string Record(const std::string& body)
{
    return body + "signature " + SIGNATURE_HEX + "\n";
}

const std::string BODY = "varnobee-release 1\nrelease 7\nlist-sha256 " + DIGEST_HEX + "\n";
const std::string BODY_EXPIRING =
    "varnobee-release 1\nrelease 12\nexpires 1800000000\nlist-sha256 " + DIGEST_HEX + "\n";

// The length travels as an end pointer, so a NUL inside the text is passed on like other bytes.
// The copy is freed on return, so tests may use only what the record itself holds.
bool Parse(const std::string& text, cReleaseRecord& record)
{
    // An exact-size heap copy, so that the sanitizers see any read past the end.
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.data(), text.size());
    return ParseReleaseRecord(copy.get(), copy.get() + text.size(), record);
}

// Reads two digits per byte: for i = 1 the digits at 2 and 3, "11", give 0x11. The text must hold
// two digits for each byte of the digest.
cSha256Value DigestOf(const std::string& hex)
{
    cSha256Value digest{};
    for (size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return digest;
}

TEST(ReleaseRecord, ReadsTheWellFormedRecord)
{
    cReleaseRecord record;
    ASSERT_TRUE(Parse(Record(BODY), record));
    EXPECT_EQ(record.m_release, 7u);
    EXPECT_EQ(record.m_expires, 0u);
    EXPECT_EQ(record.m_listDigest, DigestOf(DIGEST_HEX));
    // The signed length counts the bytes in front of the word signature, the LF of the line before
    // it included, so it equals the length of the body.
    EXPECT_EQ(record.m_signedLength, BODY.size());
    EXPECT_EQ(record.m_signature[0], 0xaa);
    EXPECT_EQ(record.m_signature[63], 0x55);

    ASSERT_TRUE(Parse(Record(BODY_EXPIRING), record));
    EXPECT_EQ(record.m_release, 12u);
    EXPECT_EQ(record.m_expires, 1800000000u);
    EXPECT_EQ(record.m_signedLength, BODY_EXPIRING.size());
}

const std::string OTHER_HEX = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
// The second name holds a space, so a name cannot end at the first one: it runs up to the space
// before the digest. The digests differ, so exchanged ones would fail.
const std::string BODY_BLOCKS = BODY_EXPIRING + "blocks-sha256 data/big.pak " + DIGEST_HEX +
                                "\nblocks-sha256 movies/intro two.bik " + OTHER_HEX + "\n";

TEST(ReleaseRecord, ReadsBlocksLinesAsSignedPart)
{
    cReleaseRecord record;
    ASSERT_TRUE(Parse(Record(BODY_BLOCKS), record));
    // Blocks lines lengthen the signed part, so the signature covers them as well.
    EXPECT_EQ(record.m_signedLength, BODY_BLOCKS.size());
    ASSERT_EQ(record.m_blocks.size(), 2u);
    EXPECT_EQ(record.m_blocks[0].m_name, "data/big.pak");
    EXPECT_EQ(record.m_blocks[0].m_digest, DigestOf(DIGEST_HEX));
    EXPECT_EQ(record.m_blocks[1].m_name, "movies/intro two.bik");
    EXPECT_EQ(record.m_blocks[1].m_digest, DigestOf(OTHER_HEX));
    EXPECT_EQ(FormatReleaseRecordBody(12, 1800000000, DigestOf(DIGEST_HEX), record.m_blocks),
              BODY_BLOCKS);
    // A record read after one with blocks lines keeps none of them.
    ASSERT_TRUE(Parse(Record(BODY), record));
    EXPECT_TRUE(record.m_blocks.empty());
}

TEST(ReleaseRecord, ReadsMapLinesAfterTheBlocksLines)
{
    // The map line names a file that also has a blocks line, with another digest, so an entry
    // stored in the wrong one of m_blocks and m_maps is noticed.
    const std::string body = BODY_BLOCKS + "map-sha256 data/big.pak " + OTHER_HEX + "\n";
    cReleaseRecord record;
    ASSERT_TRUE(Parse(Record(body), record));
    EXPECT_EQ(record.m_signedLength, body.size());
    ASSERT_EQ(record.m_maps.size(), 1u);
    EXPECT_EQ(record.m_maps[0].m_name, "data/big.pak");
    EXPECT_EQ(record.m_maps[0].m_digest, DigestOf(OTHER_HEX));
    EXPECT_EQ(FormatReleaseRecordBody(12, 1800000000, DigestOf(DIGEST_HEX), record.m_blocks,
                                      record.m_maps),
              body);
}

TEST(ReleaseRecord, WriterGivesTheTextTheReaderTakes)
{
    // An expiry of 0 writes no expires line at all, matching how the reader reports a missing one.
    EXPECT_EQ(FormatReleaseRecordBody(7, 0, DigestOf(DIGEST_HEX)), BODY);
    EXPECT_EQ(FormatReleaseRecordBody(12, 1800000000, DigestOf(DIGEST_HEX)), BODY_EXPIRING);
}

struct cRefusedCase
{
    const char* what;
    std::string text;
};

// Changes only the first match, so replacing "release" hits the one inside the format marker, not
// the release line. `from` must occur: otherwise find gives npos and replace throws
// std::out_of_range, which keeps an unchanged text from posing as a damaged one.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(ReleaseRecord, RefusesEveryOtherForm)
{
    const std::string good = Record(BODY_EXPIRING);
    // Twenty nines exceed 18446744073709551615, the largest 64-bit value, so the number reader has
    // to notice the overflow instead of wrapping. Order matters too: expires comes before the list
    // digest, then blocks lines, then map lines, and the signature is the last line.
    const std::vector<cRefusedCase> cases = {
        {"empty", ""},
        {"body without signature", BODY},
        {"cut inside the signature", good.substr(0, good.size() - 10)},
        {"no final LF", good.substr(0, good.size() - 1)},
        {"trailing line", good + "extra 1\n"},
        {"trailing blank line", good + "\n"},
        {"CR LF", Replace(good, "release 12\n", "release 12\r\n")},
        {"another format marker", Replace(good, "varnobee-release 1", "varnobee-release 2")},
        {"release missing", Replace(good, "release 12\n", "")},
        {"release zero", Replace(good, "release 12", "release 0")},
        {"release leading zero", Replace(good, "release 12", "release 012")},
        {"release signed", Replace(good, "release 12", "release +12")},
        {"release not a number", Replace(good, "release 12", "release 1x")},
        {"release beyond 64 bits", Replace(good, "release 12", "release 99999999999999999999")},
        {"two spaces", Replace(good, "release 12", "release  12")},
        {"tab", Replace(good, "release 12", "release\t12")},
        {"expiry empty", Replace(good, "expires 1800000000", "expires ")},
        {"expiry after the digest", Replace(Replace(good, "expires 1800000000\n", ""), "signature",
                                            "expires 1800000000\nsignature")},
        {"digest short", Replace(good, DIGEST_HEX, DIGEST_HEX.substr(2))},
        {"digest long", Replace(good, DIGEST_HEX, DIGEST_HEX + "00")},
        {"digest upper case", Replace(good, "aabb", "AABB")},
        {"digest not hex", Replace(good, "aabb", "xxbb")},
        {"signature short", Replace(good, SIGNATURE_HEX, SIGNATURE_HEX.substr(2))},
        {"signature DER instead of r and s", Replace(good, SIGNATURE_HEX, "3044" + SIGNATURE_HEX)},
        {"NUL in the record", Replace(good, "release", std::string("rel\0ase", 7))},
        {"blocks line before the list digest",
         Record(
             Replace(BODY, "list-sha256", "blocks-sha256 a.pak " + DIGEST_HEX + "\nlist-sha256"))},
        {"blocks line after the signature", good + "blocks-sha256 a.pak " + DIGEST_HEX + "\n"},
        {"blocks line without a name", Record(BODY + "blocks-sha256 " + DIGEST_HEX + "\n")},
        {"blocks line with an empty name", Record(BODY + "blocks-sha256  " + DIGEST_HEX + "\n")},
        {"blocks line without a digest", Record(BODY + "blocks-sha256 a.pak\n")},
        {"blocks digest short",
         Record(BODY + "blocks-sha256 a.pak " + DIGEST_HEX.substr(2) + "\n")},
        {"blocks digest upper case",
         Record(BODY + "blocks-sha256 a.pak " + Replace(DIGEST_HEX, "aabb", "AABB") + "\n")},
        {"blocks line with CR", Record(BODY + "blocks-sha256 a.pak " + DIGEST_HEX + "\r\n")},
        {"blocks line after a map line", Record(BODY + "map-sha256 a.pak " + DIGEST_HEX +
                                                "\nblocks-sha256 a.pak " + DIGEST_HEX + "\n")},
        {"map line without a digest", Record(BODY + "map-sha256 a.pak\n")},
        {"blocks keyword misspelt", Record(BODY + "block-sha256 a.pak " + DIGEST_HEX + "\n")},
        {"longer than a record may be",
         Record(BODY_EXPIRING + std::string(RECORD_SIZE_LIMIT, 'x'))},
    };
    for (const cRefusedCase& c : cases)
    {
        cReleaseRecord record;
        EXPECT_FALSE(Parse(c.text, record)) << c.what;
    }
}

struct cCheckCase
{
    const char* what;
    uint64_t release;
    uint64_t expires;
    bool sameList;
    uint64_t accepted;
    uint64_t now;
    int32_t expected;
};

TEST(ReleaseRecord, ChecksListExpiryAndRollback)
{
    const cSha256Value list = DigestOf(DIGEST_HEX);
    // The list is judged before rollback: release 4 after 5 with another list gives
    // RECORD_LIST_MISMATCH. An equal release passes, so 5 after 5 is accepted and 4 after 5 is
    // not. The expiry is the first refused moment: at 1700000000 a record expiring at 1700000001
    // still holds, one expiring at 1700000000 does not.
    const std::vector<cCheckCase> cases = {
        {"first release", 1, 0, true, 0, 1700000000, RECORD_ACCEPTED},
        {"newer release", 5, 0, true, 4, 1700000000, RECORD_ACCEPTED},
        {"same release again", 5, 0, true, 5, 1700000000, RECORD_ACCEPTED},
        {"older release", 4, 0, true, 5, 1700000000, RECORD_ROLLBACK},
        {"other list", 5, 0, false, 0, 1700000000, RECORD_LIST_MISMATCH},
        {"other list and older", 4, 0, false, 5, 1700000000, RECORD_LIST_MISMATCH},
        {"before expiry", 5, 1700000001, true, 0, 1700000000, RECORD_ACCEPTED},
        {"at expiry", 5, 1700000000, true, 0, 1700000000, RECORD_EXPIRED},
        {"after expiry", 5, 1600000000, true, 0, 1700000000, RECORD_EXPIRED},
    };
    for (const cCheckCase& c : cases)
    {
        cReleaseRecord record;
        record.m_release = c.release;
        record.m_expires = c.expires;
        record.m_listDigest = list;
        // Only the lowest bit of the last byte changes, 0xff to 0xfe, so a comparison that stops
        // short of the full digest would miss it.
        if (!c.sameList)
            record.m_listDigest[31] ^= 1;
        EXPECT_EQ(CheckReleaseRecord(record, list, c.accepted, c.now), c.expected) << c.what;
    }
}

TEST(ReleaseRecord, DigestTags)
{
    std::array<uint8_t, RECORD_TAG_DIGITS / 2> prefix{};
    EXPECT_TRUE(ParseDigestTag("0123456789abcdef0123456789abcdef", prefix));
    EXPECT_EQ(prefix[0], 0x01);
    EXPECT_EQ(prefix[15], 0xef);
    // Lengths of 31 and 33 digits stand on either side of the accepted 32, and the g comes last so
    // that the final digit is checked as well.
    for (const char* tag :
         {"", "1", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
          "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcdeg"})
        EXPECT_FALSE(ParseDigestTag(tag, prefix)) << tag;
}

struct cFollowCase
{
    const char* what;
    std::vector<std::string> names;
    bool expected;
};

TEST(ReleaseRecord, BlocksLinesFollowTheListsLargeFiles)
{
    // edge.pak is exactly one block and a.pak one byte more, which fixes the limit: only files
    // larger than SIGN_BLOCK_SIZE may have a blocks line.
    const cVersionList list = {{"small.dat", "t", 1000},
                               {"edge.pak", "t", SIGN_BLOCK_SIZE},
                               {"a.pak", "t", SIGN_BLOCK_SIZE + 1},
                               {"b.pak", "t", 40000000},
                               {"c.pak", "t", 90000000}};
    // The lines may leave out large files, but those given must come in list order, each once,
    // with names equal byte for byte, so A.pak does not match a.pak.
    const std::vector<cFollowCase> cases = {
        {"none", {}, true},
        {"all large files", {"a.pak", "b.pak", "c.pak"}, true},
        {"some large files", {"a.pak", "c.pak"}, true},
        {"out of list order", {"b.pak", "a.pak"}, false},
        {"one file twice", {"a.pak", "a.pak"}, false},
        {"a file of one block exactly", {"edge.pak"}, false},
        {"a small file", {"small.dat"}, false},
        {"a name not listed", {"a.pak", "d.pak"}, false},
        {"a name in another case", {"A.pak"}, false},
    };
    for (const cFollowCase& c : cases)
    {
        std::vector<cRecordBlocks> lines;
        for (const std::string& name : c.names)
            lines.push_back({name, {}});
        EXPECT_EQ(RecordBlocksFollowList(lines, list), c.expected) << c.what;
    }
}

} // namespace
