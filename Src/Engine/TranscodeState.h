// The working records of one transcode: the input side's streams and the output stages,
// built by the setup, used by the main loop, freed when the transcode ends.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "Engine/FFmpeg.h"
#include "Engine/FFmpegException.h"
#include "Engine/OutputStage.h"
#include "Engine/StreamCut.h"
#include "Loader/MediaPtr.h"

namespace qm {

// A new, unopened encoder context with the settings of ASource (its options, its
// encoder's private options and the fields that are no options): an encoder that was
// drained starts again from it.
TCodecContextPtr CopyEncoderSettings(const AVCodecContext& ASource);

struct TInputFileState {
    int32_t EofReached = 0;
    // Where the packets read since the start (or the last loop) end, in the file's own
    // microseconds: a looped input starts again that much later.
    int64_t ReadEnd = AV_NOPTS_VALUE;
    int32_t FirstStreamIndex = 0;
    int32_t StreamCount = 0;
};

struct TInputStreamState {
    int32_t FileIndex = 0;
    int32_t StreamIndex = 0;
    AVStream* Stream = nullptr;
    AVCodecContext* Decoder = nullptr; // owned by the input file
    bool DecoderOpen = false;
    int32_t Discard = 1;
    int32_t DecodingNeeded = 0;
    int64_t StartTime = 0; // wall clock when reading began (rate emulation)
    int64_t NextPts = AV_NOPTS_VALUE;
    int64_t Pts = 0;
    int32_t IsStart = 1;
    int32_t Flushed = 0;
    TFramePtr Frame; // decoded picture or samples, reused
    // The trimmed part of this stream, and the picture that may be on screen at its start.
    TStreamCut Cut;
    TFramePtr HeldPicture;
    int64_t HeldTime = 0, HeldDuration = 0;
};

struct TTranscodeState {
    std::vector<TInputFileState> InputFiles;
    std::vector<std::unique_ptr<TInputStreamState>> InputStreams;
    std::vector<std::unique_ptr<TOutputStage>> OutputStreams; // one stage per output stream
    int32_t StreamsPerOutputFile = 0;
    // JoinMode: the settings of each encoder of the first file's entries before it was
    // opened; every later file gets a fresh encoder made from them.
    std::vector<TCodecContextPtr> EncoderTemplates;
    std::array<bool, MaxFiles> NoPacket{}; // per input file: nothing to read just now
    int32_t NoPacketCount = 0;
};

} // namespace qm
