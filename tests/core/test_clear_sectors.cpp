// The clearing writes both engines share: the cleared-sector stamp and how a run of sectors is
// split into write-track requests.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/clear_sectors.h"

namespace {

std::vector<uint8_t> stampField(int hour, int minute, int day, int month, int year) {
    std::tm tm{};
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = year - 1900;
    char field[CLEAR_STAMP_SIZE];
    std::memset(field, 0x55, sizeof field);
    fnFormatClearStamp(field, tm);
    return std::vector<uint8_t>(field, field + sizeof field);
}

TEST(ClearStamp, IsTheTimeTextFollowedByZeros) {
    std::string text = "\r\n>> Sector Cleared by File Vandrel/2 - 14:05 Jun 29, 1995 <<";
    ASSERT_EQ(text.size(), 61u);
    std::vector<uint8_t> expected(text.begin(), text.end());
    expected.resize(CLEAR_STAMP_SIZE, 0);
    EXPECT_EQ(stampField(14, 5, 29, 6, 1995), expected);
    std::vector<uint8_t> other = stampField(0, 0, 1, 12, 2031);
    EXPECT_EQ(std::string(other.begin() + 0x28, other.begin() + 0x3D), "00:00 Dec 01, 2031 <<");
}

struct Split {
    uint64_t S;
    ULONG cSectors;
    USHORT spt, heads;
    std::vector<std::array<USHORT, 4>> requests;  // cylinder, head, first index, count
};

// The requests that write a run of sectors, split where the run crosses a track's end.
std::vector<std::array<USHORT, 4>> plan(uint64_t S, ULONG cLeft, USHORT spt, USHORT heads) {
    std::vector<std::array<USHORT, 4>> requests;
    TRACKLAYOUT_VNDL t{};
    while (cLeft > 0 && fnAddressTrackWrite(S, cLeft, spt, heads, &t)) {
        requests.push_back({t.usCylinder, t.usHead, t.usFirstSector, t.cSectors});
        S += t.cSectors;
        cLeft -= t.cSectors;
    }
    return requests;
}

TEST(TrackWrites, RunsAreSplitAtTrackEnds) {
    const Split cases[] = {
        {61, 4, 63, 16, {{0, 0, 61, 2}, {0, 1, 0, 2}}},                // next head
        {15 * 63 + 61, 4, 63, 16, {{0, 15, 61, 2}, {1, 0, 0, 2}}},     // past the last head: next cylinder
        {15, 4, 17, 4, {{0, 0, 15, 2}, {0, 1, 0, 2}}},
        {13, 4, 17, 4, {{0, 0, 13, 4}}},                               // ends exactly at the track's end
        {3 * 17 * 4 + 5, 4, 17, 4, {{3, 0, 5, 4}}},
        {16, 40, 17, 2, {{0, 0, 16, 1}, {0, 1, 0, 17}, {1, 0, 0, 17}, {1, 1, 0, 5}}},
    };
    for (const Split& c : cases) EXPECT_EQ(plan(c.S, c.cSectors, c.spt, c.heads), c.requests) << c.S;
}

TEST(TrackWrites, UnaddressableGeometryIsRefused) {
    TRACKLAYOUT_VNDL t{};
    EXPECT_FALSE(fnAddressTrackWrite(10, 1, 0, 2, &t));
    EXPECT_FALSE(fnAddressTrackWrite(10, 1, 17, 0, &t));
    EXPECT_FALSE(fnAddressTrackWrite(10, 1, 64, 2, &t)) << "the track table has 63 entries";
    EXPECT_FALSE(fnAddressTrackWrite(65536ull * 2 * 17, 1, 17, 2, &t)) << "the cylinder would wrap";
}

}  // namespace
