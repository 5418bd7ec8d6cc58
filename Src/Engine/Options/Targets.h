// The disc and tape targets that "target" sets up, and the built-in option presets that
// "apre", "vpre" and "spre" look up before preset files.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qm {

// The disc and tape formats a target sets up, in the order of DiscTargets().
enum class TTargetType : uint8_t { Vcd, Svcd, Dvd, Dv, Dv50 };
// The television norm of a target: Auto takes it from the frame rate or the opened inputs.
enum class TTargetNorm : uint8_t { Pal, Ntsc, Film, Auto };

// "vcd", "svcd", "dvd", "dv", "dv50" (exactly); false for any other text.
bool ParseTargetType(const std::string& AName, TTargetType& AType);
// "pal", "ntsc", "film" (exactly); anything else is Auto.
TTargetNorm ParseTargetNorm(const std::string& AName);

// What an output of one target needs. PAL takes the first of a pair, NTSC and film the
// second. Texts are library option values; "" (or 0) leaves the setting as it is.
struct TDiscTarget {
    const char* Name; // "vcd", "svcd", "dvd", "dv", "dv50"
    const char* VideoCodec;
    const char* AudioCodec;
    const char* Format; // the muxer
    const char* FrameSize[2];
    const char* Gop[2];
    const char* Bitrate;
    const char* MaxRate;
    const char* MinRate;
    const char* BufferSize;
    bool ScanOffset; // the MPEG video encoders' scan offsets on
    const char* AudioBitrate;
    int SampleRate;
    enum { chKept, chStereoIfMono, chStereo } Channels;
    const char* PacketSize;
    const char* MuxRate; // a private option of the MPEG muxers
    float Preload;       // seconds; 0 keeps the engine's
    const char* Aspect;  // assumed when no aspect ratio is given
    const char* PixelFormat[2];
};

// The targets, in table order.
std::span<const TDiscTarget> DiscTargets();

struct TOptionsPreset {
    const char* Name;
    const char* Content; // key=value lines, each ending in a line feed
};

// The built-in presets, in table order.
std::span<const TOptionsPreset> BuiltInPresets();

// The content of the built-in preset AName (letter case ignored), or "" when there is none.
std::string BuiltInPresetContent(const std::string& AName);

} // namespace qm
