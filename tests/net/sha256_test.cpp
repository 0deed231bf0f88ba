// SHA-256 against the published test vectors, also when the input arrives in pieces that
// straddle the 64-byte blocks.
#include "net/sha256.h"
#include "update/release_record.h"

#include <gtest/gtest.h>

namespace
{

struct cVector
{
    std::string input;
    const char* digest;
};

const cVector VECTORS[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
     "lmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    // 55, 56 and 64 bytes (digests from coreutils sha256sum): the padding fits in the block,
    // just does not fit, and needs a block of its own.
    {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
    {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
    {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
};

TEST(Sha256, PublishedVectorsWholeAndInPieces)
{
    for (const cVector& v : VECTORS)
    {
        cSha256 whole;
        whole.Add(v.input.data(), v.input.size());
        std::array<uint8_t, 32> digest{};
        ASSERT_TRUE(whole.Finish(digest));
        EXPECT_EQ(HexText(digest.data(), digest.size()), v.digest)
            << v.input.size() << " bytes at once";

        for (size_t piece : {1u, 3u, 63u, 64u, 65u})
        {
            cSha256 pieces;
            for (size_t at = 0; at < v.input.size(); at += piece)
                pieces.Add(v.input.data() + at, std::min(piece, v.input.size() - at));
            ASSERT_TRUE(pieces.Finish(digest));
            EXPECT_EQ(HexText(digest.data(), digest.size()), v.digest)
                << v.input.size() << " bytes in pieces of " << piece;
        }
    }
}

} // namespace
