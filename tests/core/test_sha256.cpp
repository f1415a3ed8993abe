// SHA-256 against the published test vectors and against sha256sum, over data fed in pieces of
// every kind a recovery writes: byte by byte, across block boundaries, in megabyte runs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "support/test_support.h"

namespace {

std::string digestOf(const std::string& data, size_t cbPiece) {
    SHA256_STATE s;
    fnSha256Init(&s);
    for (size_t i = 0; i < data.size(); i += cbPiece) fnSha256Update(&s, data.data() + i, std::min(cbPiece, data.size() - i));
    return fnSha256Hex(&s);
}

TEST(Sha256, PublishedVectors) {
    const struct {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        for (size_t cbPiece : {(size_t)1, (size_t)3, (size_t)64, (size_t)1 << 20})
            EXPECT_EQ(digestOf(c.data, cbPiece), c.digest) << c.data.size() << " bytes in pieces of " << cbPiece;
}

// Lengths around the padding's edges (55, 56 and 64 bytes need one more block or not) and
// large ones, each checked by sha256sum over a file of the same bytes.
TEST(Sha256, AgreesWithSha256sum) {
    vt::TempDir dir;
    std::mt19937 random(26);
    for (size_t cb : {1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 4097, (1 << 20) + 3}) {
        std::string data(cb, '\0');
        for (char& c : data) c = (char)random();
        const std::string path = dir.file("data");
        vt::writeFile(path, data);
        std::string out;
        ASSERT_EQ(vt::run("sha256sum " + vt::sh(path), &out), 0);
        const std::string expected = out.substr(0, 64);
        EXPECT_EQ(digestOf(data, cb), expected) << cb << " bytes at once";
        EXPECT_EQ(digestOf(data, 7), expected) << cb << " bytes in pieces of 7";
        EXPECT_EQ(digestOf(data, 1000), expected) << cb << " bytes in pieces of 1000";
    }
}

// The digest may be read while data still comes: reading it changes nothing.
TEST(Sha256, DigestLeavesTheStateAsItWas) {
    SHA256_STATE s;
    fnSha256Init(&s);
    fnSha256Update(&s, "ab", 2);
    EXPECT_EQ(fnSha256Hex(&s), digestOf("ab", 2));
    fnSha256Update(&s, "c", 1);
    EXPECT_EQ(fnSha256Hex(&s), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
