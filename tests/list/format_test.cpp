/*
 * Checks, character by character, how digits are grouped and how bytes are laid out as a hex dump.
 * Two helpers turn the buffer-filling routines into functions that return a string: grouped edits
 * a copy of the text in place, and dump asks fnViewDataSize for the room before it formats. dump
 * also puts eight guard characters behind that room, so its tests check the size along with the
 * text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "list/format.h"

namespace {

std::string grouped(std::string text, char sep = ',', int32 group = 3) {
    // With groups of one, n characters grow to 2n - 1 and a terminator, so twice the length
    // suffices; the 2 more leave room for the terminator of an empty text.
    std::vector<char> buf(text.size() * 2 + 2, 0);
    memcpy(buf.data(), text.c_str(), text.size() + 1);
    fnAddSeparator(buf.data(), sep, group);
    return buf.data();
}

std::string dump(const std::vector<BYTE>& bytes) {
    std::string out(fnViewDataSize((ULONG)bytes.size()) + 8, '#');
    ULONG cb = 12345;
    fnFormatViewData(bytes.data(), out.data(), (ULONG)bytes.size(), &cb);
    // The tail must be exactly the eight guards, so the count returned has to equal fnViewDataSize
    // too: a smaller count would leave a longer tail.
    EXPECT_EQ(out.substr(cb), std::string(8, '#')) << "wrote past its size";
    return out.substr(0, cb);
}

}  // namespace

TEST(AddSeparator, GroupsFromTheRight) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},           {"1", "1"},           {"123", "123"},         {"1234", "1,234"},
        {"123456", "123,456"}, {"1234567", "1,234,567"}, {"4294967295", "4,294,967,295"},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(grouped(text), expected) << text;
    EXPECT_EQ(fnGroupedNumber(0), "0");
    EXPECT_EQ(fnGroupedNumber(4294967295u), "4,294,967,295");
    EXPECT_EQ(fnGroupedNumber(UINT64_MAX), "18,446,744,073,709,551,615");  // the longest there is
}

TEST(AddSeparator, OtherSeparatorsAndGroupSizes) {
    EXPECT_EQ(grouped("1234567", '.', 2), "1.23.45.67");
    EXPECT_EQ(grouped("123456", '.', 2), "12.34.56");
    EXPECT_EQ(grouped("12", '-', 1), "1-2");
    EXPECT_EQ(grouped("12345", ',', 0), "12345");  // no group size: nothing to do
}

TEST(FormatViewData, NoBytesNoOutput) {
    ULONG cb = 99;
    char out[1] = {'#'};
    fnFormatViewData("", out, 0, &cb);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(out[0], '#');
}

TEST(FormatViewData, HelloWorldLine) {
    const char text[] = "Hello, World!\n";
    std::string line = dump(std::vector<BYTE>(text, text + 14));
    EXPECT_EQ(line, "48656c6c 6f2c2057 6f726c64 210a     | Hello, World!.   |\r\n");
    // 35 columns of hex and a space, "| ", 16 characters, " |" and the line end: 36 + 2 + 16 + 2 +
    // 2 = 58, however few bytes the line holds.
    EXPECT_EQ(line.size(), 58u);
}

TEST(FormatViewData, ControlBytesAndFullLine) {
    std::vector<BYTE> bytes;
    for (int i = 0; i < 16; ++i) bytes.push_back((BYTE)i);
    EXPECT_EQ(dump(bytes), "00010203 04050607 08090a0b 0c0d0e0f | ................ |\r\n");
}

TEST(FormatViewData, CharacterColumnShowsOnlyPrintableAscii) {
    std::vector<BYTE> bytes = {0x20, 0x7E, 0x7F, 0x80, 0xFF, 0x1F, 'a', 'Z'};
    EXPECT_EQ(dump(bytes), "207e7f80 ff1f615a                   |  ~....aZ         |\r\n");
}

TEST(FormatViewData, SeventeenBytesMakeTwoLines) {
    std::vector<BYTE> bytes(17, 'A');
    bytes[16] = 0xAB;
    std::string out = dump(bytes);
    ASSERT_EQ(out.size(), 116u);
    EXPECT_EQ(out.substr(58), "ab                                  | .                |\r\n");
}

TEST(FormatViewData, ViewBufferFitsItsHexBuffer) {
    std::vector<BYTE> bytes(4096, 0x41);
    std::string out = dump(bytes);
    EXPECT_EQ(out.size(), 14848u);
    for (size_t line = 0; line < 256; ++line) EXPECT_EQ(out.substr(line * 58 + 36, 3), "| A") << line;
}
