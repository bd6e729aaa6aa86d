// The board's download checks, compiled for the host from the firmware's own C source.
#include "download.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Received {
    uint8_t byte;
    uint32_t atMs;
    bool lineError = false;
};

// Feeds the bytes in order; returns the downloads that came out good.
using Downloads = std::vector<std::vector<uint8_t>>;

Downloads take(const std::vector<Received>& received) {
    Download download{};
    Downloads good;
    for (const Received& r : received) {
        if (downloadTake(&download, r.byte, r.lineError, r.atMs)) {
            good.emplace_back(download.bytes, download.bytes + downloadLength);
        }
    }
    return good;
}

// Six bytes 400 ms apart from startMs, as the sender paces them.
std::vector<Received> paced(std::vector<uint8_t> bytes, uint32_t startMs = 5000) {
    std::vector<Received> out;
    for (uint8_t b : bytes) {
        out.push_back({b, startMs});
        startMs += 400;
    }
    return out;
}

const std::vector<uint8_t> sample = {0x07, 0x05, 0x14, 0x09, 0x03, 0x24};

TEST(PackedBcdRange, AcceptsDecimalDigitsWithinBoundsOnly) {
    struct Case {
        uint8_t byte, low, high;
        bool accepted;
    } cases[] = {
        {0x00, 0x00, 0x59, true},  {0x59, 0x00, 0x59, true},  {0x60, 0x00, 0x59, false},
        {0x09, 0x00, 0x59, true},  {0x0A, 0x00, 0x59, false}, {0x1F, 0x00, 0x59, false},
        {0x23, 0x00, 0x23, true},  {0x24, 0x00, 0x23, false}, {0x00, 0x01, 0x31, false},
        {0x01, 0x01, 0x31, true},  {0x31, 0x01, 0x31, true},  {0x32, 0x01, 0x31, false},
        {0x99, 0x00, 0x99, true},  {0x9A, 0x00, 0x99, false}, {0xA0, 0x00, 0x99, false},
        {0xFF, 0x00, 0x99, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPackedBcdInRange(c.byte, c.low, c.high), c.accepted)
            << std::hex << "byte " << int(c.byte) << " in " << int(c.low) << "-" << int(c.high);
    }
}

// Each position checked against its own register's range: the one byte at that position that
// must be refused, with the rest of the sample good.
TEST(DownloadTake, RefusesAByteOutsideItsRegistersRange) {
    struct Case {
        int position;
        uint8_t byte;
    } cases[] = {
        {0, 0x60}, {0, 0x80}, {1, 0x60}, {2, 0x24}, {2, 0x52}, {3, 0x00},
        {3, 0x32}, {4, 0x00}, {4, 0x13}, {5, 0x9A}, {5, 0xFF},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = sample;
        bytes[c.position] = c.byte;
        EXPECT_TRUE(take(paced(bytes)).empty())
            << "byte " << std::hex << int(c.byte) << " at position " << c.position;
    }
}

TEST(DownloadTake, AcceptsEveryRegistersBounds) {
    for (const auto& bytes : {std::vector<uint8_t>{0x00, 0x00, 0x00, 0x01, 0x01, 0x00},
                              std::vector<uint8_t>{0x59, 0x59, 0x23, 0x31, 0x12, 0x99}}) {
        EXPECT_EQ(take(paced(bytes)), Downloads{bytes});
    }
}

TEST(DownloadTake, FramesDownloadsByTheGapBetweenBytes) {
    struct Case {
        std::string name;
        std::vector<Received> received;
        Downloads good;
    };
    std::vector<Received> gapBeforeFourth = paced(sample);
    for (int i = 3; i < 6; ++i) {
        gapBeforeFourth[i].atMs += 600;  // 400 + 600: a full second after the third byte
    }
    std::vector<Received> justUnderGap = paced(sample);
    for (int i = 1; i < 6; ++i) {
        justUnderGap[i].atMs = justUnderGap[0].atMs + i * 999;
    }
    std::vector<Received> partialThenFull = paced({0x07, 0x05, 0x14});
    for (const Received& r : paced({0x30, 0x59, 0x23, 0x31, 0x12, 0x99}, 7000)) {
        partialThenFull.push_back(r);
    }
    std::vector<Received> twoInARow = paced(sample);
    for (const Received& r : paced({0x30, 0x59, 0x23, 0x31, 0x12, 0x99}, 7400)) {
        twoInARow.push_back(r);
    }
    // The millisecond count wraps between the second and the third byte.
    std::vector<Received> acrossWrap = paced(sample, UINT32_MAX - 500);
    // 65.536 s after a partial download: a 16-bit count would see no gap at all.
    std::vector<Received> fiveThenLater = paced({0x07, 0x05, 0x14, 0x09, 0x03});
    fiveThenLater.push_back({0x24, fiveThenLater.back().atMs + 65536});

    const Case cases[] = {
        {"paced", paced(sample), {sample}},
        {"burst", {{0x07, 0}, {0x05, 1}, {0x14, 2}, {0x09, 3}, {0x03, 4}, {0x24, 5}}, {sample}},
        {"five bytes only", paced({0x07, 0x05, 0x14, 0x09, 0x03}), {}},
        {"one-second gap drops the partial", gapBeforeFourth, {}},
        {"gaps just under a second", justUnderGap, {sample}},
        {"gap resets the position", partialThenFull, {{0x30, 0x59, 0x23, 0x31, 0x12, 0x99}}},
        {"two in a row", twoInARow, {sample, {0x30, 0x59, 0x23, 0x31, 0x12, 0x99}}},
        {"across a wrap of the count", acrossWrap, {sample}},
        {"long gap before the last byte", fiveThenLater, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(take(c.received), c.good) << c.name;
    }
}

TEST(DownloadTake, DropsTheWholeDownloadOnALineError) {
    for (int position = 0; position < downloadLength; ++position) {
        std::vector<Received> received = paced(sample);
        received[position].lineError = true;
        EXPECT_TRUE(take(received).empty()) << "line error at position " << position;
    }
}

TEST(DownloadTake, ABadDownloadDoesNotSpoilTheNext) {
    std::vector<Received> received = paced({0x07, 0x05, 0x14, 0x09, 0x13, 0x24});
    for (const Received& r : paced(sample, 7400)) {
        received.push_back(r);
    }
    received[1].lineError = true;
    EXPECT_EQ(take(received), Downloads{sample});
}

// The board measures from the first byte of the download it takes, not of one it dropped.
TEST(DownloadTake, RemembersWhenTheFirstByteArrived) {
    Download download{};
    std::vector<Received> received = paced({0x07, 0x05, 0x14});
    for (const Received& r : paced(sample, 7000)) {
        received.push_back(r);
    }
    for (const Received& r : received) {
        downloadTake(&download, r.byte, r.lineError, r.atMs);
    }
    EXPECT_EQ(download.firstByteMs, 7000u);
}

}  // namespace
