// The flags of an MPEG-2 video stream as its sequence and picture headers give them: read from
// the packets of a file (demuxed through the engine's own input opening), not decoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Engine/FFmpeg.h"
#include "Engine/Input/MediaFiles.h"
#include "Entries/MediaPtr.h"

namespace qm::test {

struct TMpeg2Picture {
    int CodingType = 0;        // 1 I, 2 P, 3 B
    int TemporalReference = 0; // place in display order within its group
    bool StartsGroup = false;  // a group of pictures header comes before it
    bool ClosedGroup = false;  // and marks the group closed
    int Structure = 3;         // 3 frame picture
    bool TopFieldFirst = false;
    bool FramePredFrameDct = false;
    bool AlternateScan = false;
    bool RepeatFirstField = false;
    bool ProgressiveFrame = false;
    int VbvDelay = 0; // 0xFFFF: a stream of variable rate
    // Its bits with the sequence and group headers before it: what the decoder's buffer gives
    // up when it is decoded.
    int64_t Bits = 0;
};

struct TMpeg2Stream {
    int FrameRateCode = 0;               // of the first sequence header
    int ProgressiveSequence = -1;        // of the first sequence extension; -1 without one
    int64_t BitRate = 0;                 // bits per second (the most, for a variable rate)
    int64_t VbvBufferBits = 0;           // the decoder's buffer the stream is made for
    std::vector<TMpeg2Picture> Pictures; // in coding order
};

// Reads bits from a start code's payload.
class TBitReader {
public:
    TBitReader(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}
    unsigned Read(int ACount) {
        unsigned v = 0;
        for (int i = 0; i < ACount; ++i, ++FPos)
            v = (v << 1) | (FPos / 8 < FSize ? (FData[FPos / 8] >> (7 - FPos % 8)) & 1 : 0);
        return v;
    }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

// The headers of an elementary stream.
inline void ReadMpeg2Units(const uint8_t* AData, size_t ASize, TMpeg2Stream& AStream) {
    bool pendingGroup = false, pendingClosed = false;
    size_t headersStart = ASize; // of the sequence or group headers before the next picture
    size_t pictureStart = ASize;
    auto endPicture = [&](size_t AEnd) {
        if (pictureStart < AEnd && !AStream.Pictures.empty())
            AStream.Pictures.back().Bits = int64_t(AEnd - pictureStart) * 8;
    };
    for (size_t i = 0; i + 4 < ASize; ++i) {
        if (AData[i] != 0 || AData[i + 1] != 0 || AData[i + 2] != 1)
            continue;
        const uint8_t code = AData[i + 3];
        TBitReader bits(AData + i + 4, ASize - i - 4);
        if ((code == 0xB3 || code == 0xB8) && headersStart == ASize)
            headersStart = i;
        if (code == 0xB8) { // group of pictures: time code, closed_gop
            bits.Read(25);
            pendingGroup = true;
            pendingClosed = bits.Read(1);
        } else if (code == 0xB3 && AStream.FrameRateCode == 0) { // sequence header
            bits.Read(12 + 12 + 4);
            AStream.FrameRateCode = static_cast<int>(bits.Read(4));
            AStream.BitRate = int64_t(bits.Read(18)) * 400;
            bits.Read(1);
            AStream.VbvBufferBits = int64_t(bits.Read(10)) * 16384;
        } else if (code == 0x00) { // picture header
            const size_t start = headersStart < i ? headersStart : i;
            endPicture(start);
            pictureStart = start;
            headersStart = ASize;
            AStream.Pictures.push_back({});
            TMpeg2Picture& p = AStream.Pictures.back();
            p.TemporalReference = static_cast<int>(bits.Read(10));
            p.CodingType = static_cast<int>(bits.Read(3));
            p.VbvDelay = static_cast<int>(bits.Read(16));
            p.StartsGroup = pendingGroup;
            p.ClosedGroup = pendingGroup && pendingClosed;
            pendingGroup = pendingClosed = false;
        } else if (code == 0xB5) { // extension
            const unsigned id = bits.Read(4);
            if (id == 1 && AStream.ProgressiveSequence < 0) {
                bits.Read(8);
                AStream.ProgressiveSequence = static_cast<int>(bits.Read(1));
                bits.Read(2 + 2 + 2); // chroma format, size extensions
                AStream.BitRate += (int64_t(bits.Read(12)) << 18) * 400; // the high bits
                bits.Read(1);
                AStream.VbvBufferBits += (int64_t(bits.Read(8)) << 10) * 16384;
            } else if (id == 8 && !AStream.Pictures.empty()) {
                TMpeg2Picture& p = AStream.Pictures.back();
                bits.Read(16 + 2); // f_codes, intra DC precision
                p.Structure = static_cast<int>(bits.Read(2));
                p.TopFieldFirst = bits.Read(1);
                p.FramePredFrameDct = bits.Read(1);
                bits.Read(3); // concealment vectors, q_scale_type, intra VLC format
                p.AlternateScan = bits.Read(1);
                p.RepeatFirstField = bits.Read(1);
                bits.Read(1); // chroma 4:2:0 type
                p.ProgressiveFrame = bits.Read(1);
            }
        }
        i += 3;
    }
    endPicture(ASize);
}

// The headers of the first video stream of APath, its packets read as one elementary stream.
inline TMpeg2Stream ReadMpeg2Headers(const std::string& APath) {
    TMpeg2Stream stream;
    TCustomFFmpeg reader;
    reader.ResetEngine();
    if (!reader.OpenInputFile(APath) || reader.InputFileCount() == 0)
        return stream;
    AVFormatContext* ic = reader.InputFiles[0]->Input.Get();
    TPacketPtr packet(ff::av_packet_alloc());
    std::vector<uint8_t> video;
    while (ff::av_read_frame(ic, packet.get()) >= 0) {
        if (ic->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            video.insert(video.end(), packet->data, packet->data + packet->size);
        ff::av_packet_unref(packet.get());
    }
    ReadMpeg2Units(video.data(), video.size(), stream);
    return stream;
}

} // namespace qm::test
