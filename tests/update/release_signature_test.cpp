// The platform's cryptography as the launcher uses it, under Wine's CNG and natively through
// libcrypto: SHA-256 fed piece by piece against the FIPS 180-4 examples, the download job's body
// check against a signed tag and size, and the record signature check against a record signed with
// OpenSSL by a throwaway key (only its public point is kept here).
#include "net/body_check.h"
#include "net/download_result.h"
#include "net/sha256.h"
#include "update/release_record.h"
#include "update/release_signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The two literals join into 128 hex digits, which Key() turns into 64 bytes.
const char* const FIXTURE_KEY = "eb364cf8275277f186ba675aa66ea8c1361a2aa05bfd1e31dd13a298782f9253"
                                "a4556bfa7d1884d9779d3aec6f5ca725e601546a02504344dead95dc3243a211";
const char* const OTHER_KEY = "290778d786f73868cfd132fb6d5e969b6a6e4a1402df0ace1fd04456c4623b95"
                              "b6c1b50adc84cd1db03b95b788bb18380a165afd915c9ec28ed7e4061b5b9044";
const std::string FIXTURE_BODY =
    "varnobee-release 1\nrelease 3\n"
    "list-sha256 5e10286668ec8ab998e223462e176e322cd637952c6287b5c90982a03e7f525e\n";
// The first 64 hex digits are r and the last 64 are s; the altered signatures in the
// ReleaseSignature test rely on that split.
const std::string FIXTURE_SIGNATURE =
    "496c8b63d0e7826aafd3a8aaacbe3baa735fb11539bacf3d515aed17cf7fd754"
    "8dbd2c85b92bd55fdded40b24c1eaef8943db8659ff1f21b87b50fff3d9265c9";

// Turns each pair of hex digits into one byte, so "4f" gives 79. The loop condition drops an odd
// last digit, and std::stoi throws on a pair that does not start with a hex digit.
std::vector<uint8_t> Bytes(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The copy has no bound of its own, so `hex` must not decode to more than RECORD_KEY_BYTES bytes.
// A shorter text would leave zeros at the end.
std::array<uint8_t, RECORD_KEY_BYTES> Key(const std::string& hex)
{
    std::array<uint8_t, RECORD_KEY_BYTES> key{};
    const std::vector<uint8_t> bytes = Bytes(hex);
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

TEST(Sha256Digest, PieceByPieceGivesTheStandardDigests)
{
    struct cCase
    {
        std::string message;
        const char* digest;
    };
    const cCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const cCase& c : cases)
    {
        // 64 bytes is SHA-256's block length. Pieces of 1 and 7 leave blocks partly filled between
        // calls, 1000 spans several blocks and ends inside one, and 1 << 20 takes even the
        // million-byte message in one call.
        for (const size_t piece : {size_t(1), size_t(7), size_t(64), size_t(1000), size_t(1) << 20})
        {
            cSha256 hash;
            ASSERT_TRUE(hash.IsReady());
            // The min() trims the last piece: a million bytes in sevens make 142,857 full pieces
            // and one of a single byte. The empty message never enters the loop, so Finish() is
            // also tried with no Add() before it.
            for (size_t at = 0; at < c.message.size(); at += piece)
                hash.Add(c.message.data() + at, std::min(piece, c.message.size() - at));
            std::array<uint8_t, 32> digest{};
            ASSERT_TRUE(hash.Finish(digest));
            EXPECT_EQ(HexText(digest.data(), digest.size()), c.digest)
                << c.message.size() << " bytes in pieces of " << piece;
        }
        // The one-call form must agree with the piecewise one for the same message.
        std::array<uint8_t, 32> whole{};
        ASSERT_TRUE(Sha256Of(c.message.data(), c.message.size(), whole));
        EXPECT_EQ(HexText(whole.data(), whole.size()), c.digest);
    }
}

TEST(BodyCheck, OnlyTheSignedBytesPass)
{
    // "abc": SHA-256 ba7816bf8f01cfea414140de5dae2223..., so this is its signed tag.
    std::array<uint8_t, BODY_TAG_BYTES> tag{};
    ASSERT_TRUE(ParseDigestTag("ba7816bf8f01cfea414140de5dae2223", tag));
    struct cCase
    {
        const char* what;
        int64_t announced;
        std::vector<std::string> pieces;
        uint32_t listedSize;
        int32_t lengthVerdict;
        int32_t verdict; // of the pieces and the whole, the first refusal
    };
    // The length verdict and the body verdict are expected separately. An announced length of 4
    // for a listed size of 3 is refused as oversize, yet the pieces "abc" still pass, because they
    // are the signed bytes and number 3.
    const cCase cases[] = {
        {"the signed bytes", 3, {"abc"}, 3, 0, 0},
        {"the signed bytes in pieces", 3, {"a", "b", "c"}, 3, 0, 0},
        {"one byte changed", 3, {"abd"}, 3, 0, SF_ERROR_DIGEST},
        {"announced short of the listed size", 2, {"ab"}, 3, SF_ERROR_DIGEST, SF_ERROR_DIGEST},
        {"announced in full, ended short", 3, {"ab"}, 3, 0, SF_ERROR_DIGEST},
        {"other bytes of the listed size", 3, {"xyz"}, 3, 0, SF_ERROR_DIGEST},
        {"the right bytes, another listed size", 3, {"abc"}, 4, SF_ERROR_DIGEST, SF_ERROR_DIGEST},
        {"announced above the listed size", 4, {"abc"}, 3, SF_ERROR_OVERSIZE, 0},
        {"a negative length", -1, {"abc"}, 3, SF_ERROR_OVERSIZE, 0},
        {"sent above the listed size", 3, {"ab", "cd"}, 3, 0, SF_ERROR_OVERSIZE},
    };
    for (const cCase& c : cases)
    {
        cBodyCheck check;
        check.Require(tag, c.listedSize);
        // A refused length is only compared here, not acted on; the pieces are fed in regardless,
        // so each row exercises both checks.
        EXPECT_EQ(check.CheckLength(c.announced), c.lengthVerdict) << c.what;
        int32_t verdict = 0;
        // The first refusal sticks: later pieces are not added and CheckWhole() is skipped, so its
        // answer cannot replace the earlier one. With "ab" and "cd" against a listed size of 3,
        // the total goes from 2 to 4 and the expected verdict is SF_ERROR_OVERSIZE.
        for (const std::string& piece : c.pieces)
            if (verdict == 0)
                verdict = check.AddPiece(piece.data(), piece.size());
        if (verdict == 0)
            verdict = check.CheckWhole();
        EXPECT_EQ(verdict, c.verdict) << c.what;
    }

    // A body a block patch held to an unsigned map that begins with the tag: only its size
    // is left to check, and nothing else may stand in for the digest.
    struct cVouchCase
    {
        const char* what;
        bool blocks;     // the check requires a block digest of its own
        bool pieceFirst; // a piece was stored before
        uint64_t size;
        bool taken;
        int32_t verdict;
    };
    const cVouchCase vouched[] = {
        {"the listed size", false, false, 3, true, 0},
        {"another size", false, false, 2, true, SF_ERROR_DIGEST},
        {"a signed block digest to meet", true, false, 3, false, SF_ERROR_DIGEST},
        {"after a piece", false, true, 3, false, SF_ERROR_DIGEST},
    };
    for (const cVouchCase& c : vouched)
    {
        cBodyCheck check;
        check.Require(tag, 3);
        if (c.blocks)
            check.RequireBlocks(std::array<uint8_t, 32>{});
        // Without pieceFirst this compares 0 with 0 and adds nothing. With it, 2 of the 3 listed
        // bytes go in and must be accepted, so the refusal that follows comes from
        // TakeVouchedBody().
        EXPECT_EQ(c.pieceFirst ? check.AddPiece("ab", 2) : 0, 0) << c.what;
        EXPECT_EQ(check.TakeVouchedBody(c.size), c.taken) << c.what;
        // A refused vouch must not leave the check satisfied: CheckWhole() still has to report
        // SF_ERROR_DIGEST.
        EXPECT_EQ(check.CheckWhole(), c.verdict) << c.what;
    }

    // Without Require() the check is inactive and lets through whatever length and bytes it is
    // given, but it still declines to take a vouched body.
    cBodyCheck none;
    EXPECT_FALSE(none.IsActive());
    EXPECT_FALSE(none.TakeVouchedBody(3));
    EXPECT_EQ(none.CheckLength(1 << 30), 0);
    EXPECT_EQ(none.AddPiece("anything", 8), 0);
    EXPECT_EQ(none.CheckWhole(), 0);
}

TEST(ReleaseSignature, OnlyTheKeysOwnSignatureOverTheseBytesVerifies)
{
    struct cCase
    {
        const char* what;
        std::string body;
        std::string signature;
        const char* key;
        bool valid;
    };
    std::string otherRelease = FIXTURE_BODY;
    // "release " is 8 characters long, so the offset lands on the digit and 3 becomes 4. The
    // search skips the first line, which reads "release 1".
    otherRelease[otherRelease.find("release 3") + 8] = '4';
    std::string flipped = FIXTURE_SIGNATURE;
    // Index 100 lies in the second half of the 128 digits, so r stays intact. The conditional
    // guarantees a different digit whatever stood there.
    flipped[100] = flipped[100] == '0' ? '1' : '0';
    const std::string swapped = FIXTURE_SIGNATURE.substr(64) + FIXTURE_SIGNATURE.substr(0, 64);
    const cCase cases[] = {
        {"the signed record", FIXTURE_BODY, FIXTURE_SIGNATURE, FIXTURE_KEY, true},
        {"another release number", otherRelease, FIXTURE_SIGNATURE, FIXTURE_KEY, false},
        {"one bit of s changed", FIXTURE_BODY, flipped, FIXTURE_KEY, false},
        {"r and s swapped", FIXTURE_BODY, swapped, FIXTURE_KEY, false},
        {"zero signature", FIXTURE_BODY, std::string(128, '0'), FIXTURE_KEY, false},
        {"another key", FIXTURE_BODY, FIXTURE_SIGNATURE, OTHER_KEY, false},
        {"a point off the curve", FIXTURE_BODY, FIXTURE_SIGNATURE,
         "0000000000000000000000000000000000000000000000000000000000000001"
         "0000000000000000000000000000000000000000000000000000000000000001",
         false},
    };
    for (const cCase& c : cases)
    {
        // The body ends in a newline, so the signature starts a line of its own.
        const std::string text = c.body + "signature " + c.signature + "\n";
        cReleaseRecord record;
        // Every case has to parse, even the zero signature; a false result below is then the
        // verifier's answer and not a malformed record.
        ASSERT_TRUE(ParseReleaseRecord(text.data(), text.data() + text.size(), record)) << c.what;
        EXPECT_EQ(VerifyReleaseSignature(Key(c.key), text.data(), record), c.valid) << c.what;
    }
}

} // namespace
