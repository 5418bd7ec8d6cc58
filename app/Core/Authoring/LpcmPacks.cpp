/*
 * Walks a DVD program stream file in 2048-byte packs and, in place, sets in each linear PCM packet
 * how many audio frames begin in it and where the first one begins. A map holds the bytes seen so
 * far for each substream. This carries the frame grid across packs and across the 1 MiB blocks the
 * file is read in. Each block is marked whole, then written back at its own offset before the next
 * one is read.
 */
#include "Core/Authoring/LpcmPacks.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Platform/FileUtils.h"

namespace qm {

namespace {

constexpr size_t PackSize = 2048;

// Bytes of one 1/600 s frame from the LPCM header's second byte: 16, 20 or 24 bits, 48 or
// 96 kHz, one to eight channels.
int FrameBytes(uint8_t AFormat) {
    // Indexed by the format byte's top two bits; the fourth entry makes a frame of 0 bytes, and
    // MarkPack then leaves that packet's fields as they are.
    static const int bits[] = {16, 20, 24, 0};
    const int rate = (AFormat & 0x30) == 0x10 ? 96000 : 48000;
    const int channels = (AFormat & 7) + 1;
    // For 0x01 (16 bits, 48 kHz, two channels): 48000 / 600 = 80 samples, times 2 channels, times
    // 16 / 8 bytes = 320 bytes.
    return rate / 600 * channels * bits[AFormat >> 6] / 8;
}

// Sets the fields of the LPCM packets in APack; false when it is no pack.
bool MarkPack(uint8_t* APack, std::map<int, uint64_t>& APositions) {
    // A pack header starts 00 00 01 BA, and its fifth byte carries the MPEG-2 marker bits 01.
    if (std::memcmp(APack, "\x00\x00\x01\xba", 4) != 0 || (APack[4] & 0xc0) != 0x40)
        return false;
    // The fixed pack header is 14 bytes, followed by as many stuffing bytes as the low three bits
    // of byte 13 give.
    size_t i = 14 + (APack[13] & 7);
    // Goes packet by packet while a start code prefix follows. A packet that reaches past the pack
    // makes the whole file fail.
    while (i + 6 <= PackSize && std::memcmp(APack + i, "\x00\x00\x01", 3) == 0) {
        const int id = APack[i + 3];
        const size_t length = size_t(APack[i + 4]) << 8 | APack[i + 5];
        if (i + 6 + length > PackSize)
            return false;
        const size_t header = APack[i + 8];
        uint8_t* sub = APack + i + 9 + header; // substream, frames, pointer (2), format (3)
        // Only private stream 1 packets count, and only with a substream of 0xa0..0xa7 and room
        // for the seven substream header bytes; any other packet is skipped by its length.
        if (id == 0xbd && length >= 3 + header + 7 && (sub[0] & 0xf8) == 0xa0) {
            const int frame = FrameBytes(sub[5]);
            const uint64_t audio = length - 3 - header - 7;
            uint64_t& at = APositions[sub[0]]; // bytes of this substream before the pack
            if (frame > 0) {
                // first is the next frame boundary at or after the substream's offset, and count
                // is the number of boundaries before at + audio. With frame 320, at 100 and 2000
                // audio bytes: first is 320, count is (2099 - 320) / 320 + 1 = 6, and the pointer
                // is 4 + 220 = 224.
                const uint64_t first = (at + frame - 1) / uint64_t(frame) * uint64_t(frame);
                const uint64_t count =
                    first < at + audio ? (at + audio - 1 - first) / uint64_t(frame) + 1 : 0;
                // The pointer counts from its own last byte: the format's three bytes, then audio.
                const uint64_t pointer = count ? 4 + (first - at) : 0;
                sub[1] = uint8_t(count);
                sub[2] = uint8_t(pointer >> 8);
                sub[3] = uint8_t(pointer);
            }
            // Advanced even when frame is 0, so later packs of the substream still find their
            // boundaries.
            at += audio;
        }
        i += 6 + length;
    }
    return true;
}

} // namespace

bool MarkLpcmFrames(const std::string& AFile, std::string& AError) {
    TFilePtr file(std::fopen(AFile.c_str(), "r+b"));
    if (!file) {
        AError = "Cannot open " + AFile + ": " + std::strerror(errno);
        return false;
    }
    std::map<int, uint64_t> positions;
    // 512 packs are read at a time. A short read ends the loop, and a tail shorter than a pack is
    // written back unchanged.
    std::vector<uint8_t> block(PackSize * 512);
    long where = 0;
    for (;;) {
        const size_t got = std::fread(block.data(), 1, block.size(), file.get());
        for (size_t p = 0; p + PackSize <= got; p += PackSize)
            if (!MarkPack(block.data() + p, positions)) {
                AError = AFile + " is no DVD program stream: the pack at byte " +
                         std::to_string(where + long(p)) + " does not start as one.";
                return false;
            }
        // An update stream needs a seek between reading and writing, hence the seek back to the
        // block's start. The fflush ends the write before the next seek and read.
        if (got > 0 && (std::fseek(file.get(), where, SEEK_SET) != 0 ||
                        std::fwrite(block.data(), 1, got, file.get()) != got ||
                        std::fflush(file.get()) != 0)) {
            AError = "Cannot write " + AFile + ": " + std::strerror(errno);
            return false;
        }
        where += long(got);
        if (got < block.size())
            break;
        if (std::fseek(file.get(), where, SEEK_SET) != 0) {
            AError = "Cannot read " + AFile + ": " + std::strerror(errno);
            return false;
        }
    }
    // release hands the handle to fclose, so the holder does not close it a second time.
    if (std::ferror(file.get()) || std::fclose(file.release()) != 0) {
        AError = "Cannot read " + AFile + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace qm
