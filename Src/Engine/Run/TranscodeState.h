// The working records of one transcode besides its input side: the output stages and the
// main loop's reading state, built by the setup, freed when the transcode ends.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Engine/FFmpegException.h"
#include "Engine/Input/InputSide.h"
#include "Engine/Options/OptionSet.h"
#include "Engine/Stages/OutputStage.h"
#include "Entries/MediaPtr.h"

namespace qm {

// A new, unopened encoder context with the settings of ASource (its options, its
// encoder's private options and the fields that are no options): an encoder that was
// drained starts again from it.
TCodecContextPtr CopyEncoderSettings(const AVCodecContext& ASource);

struct TTranscodeState {
    std::vector<std::unique_ptr<TOutputStage>> OutputStreams; // one stage per output stream
    int32_t StreamsPerOutputFile = 0;
    // JoinMode: the settings of each encoder of the first file's entries before it was
    // opened; every later file gets a fresh encoder made from them.
    std::vector<TCodecContextPtr> EncoderTemplates;
    std::array<bool, MaxFiles> NoPacket{}; // per input file: nothing to read just now
    int32_t NoPacketCount = 0;
};

} // namespace qm
